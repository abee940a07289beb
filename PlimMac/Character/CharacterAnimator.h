#pragma once
// CharacterAnimator: the character's moods, set by the voice call session from the agent's state and
// shown by the character.
//
// Threads: the values are plain; any thread may copy them.

class CharacterAnimator {
public:
    enum class Mood { idle, listening, thinking, speaking };
};
