#pragma once
// CharacterMood: the mood the character's face shows, set from the agent's state. The voice call session
// publishes it and the character's animator shows it, where it is `CharacterAnimator::Mood`.
// A plain value; any thread.

enum class CharacterMood { idle, listening, thinking, speaking };
