#pragma once
// FirstRun: the process-wide model of the first-run window (setup steps, permissions, the user's name).
// For now it holds what a call start needs: keeping the type-instead setting in line with whether the
// microphone is available.
//
// Settings (the standard store): "typeInstead" (the user types instead of talking) and
// "typingForMicrophone" (typing was turned on because the microphone was unavailable, not by the user).
//
// Threads: main thread. Ownership: shared() is made on first use and lives as long as the process.

class FirstRun {
public:
    static FirstRun& shared();

    // Told whether the microphone is available. Unavailable: turns typing on (and notes that the
    // microphone was the reason) unless the user already types. Available again: turns typing off, but
    // only when it was the microphone that had turned it on.
    void setTypingForMicrophone(bool available);

private:
    FirstRun() = default;
};
