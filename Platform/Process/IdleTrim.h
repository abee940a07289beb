#pragma once
// IdleTrim: hands back to the system the memory the process holds but no longer uses while it idles —
// the heap the shader compiling of its first frames (or of a later new material) freed, and the resident
// code of the libraries it names (ResidentCode): e.g. the software renderer's LLVM, which compiled them,
// or the controls library of cards that are gone.
//
// A first trim runs `first` after start() (the launch's compiling is over by then); after it, the
// libraries' clean resident code is looked at every `every`, and released when it holds at least
// kAtLeast and has grown by less than kSettled since the last look — its code has not been run since:
// a compile in between leaves it alone until the next look finds it still. Each release, and each look
// that finds at least kAtLeast free in the heap (what a character switched away or closed cards left),
// also trims the heap (malloc_trim): the free pages leave the resident set.
//
// lookSoon(delay) is for a moment when something large has just been freed (a closed card's window and its
// graphics context): a look after `delay` that releases the libraries' clean resident code whatever it finds
// (as the first look does; code run again is read back from the page cache) and trims the heap; the regular
// looks go on every `every` after it. Before the first look it does nothing: that look does the same.
//
// Reading /proc/self/smaps takes a few milliseconds; it, the release and the heap trim run on a thread of
// their own, so the main thread never waits for them; the result comes back to it, and trimmed()
// reports it.
//
// Threads: main thread only. Ownership: the app owns it; the destructor waits for a look under way
// (a few milliseconds), so none runs while a library could be unloaded at the end.

#include "Platform/Clock/Clock.h"

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <future>
#include <optional>

namespace Platform {

class IdleTrim : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kAtLeast = 1 << 20;
    static constexpr std::int64_t kSettled = 1 << 20;

    // `libraries`: the beginnings of the libraries' file names (e.g. "libLLVM").
    IdleTrim(Clock& clock, QStringList libraries, QObject* parent = nullptr);
    ~IdleTrim() override;

    void start(Duration first, Duration every);
    void lookSoon(Duration delay);

    // Bytes free in the malloc arenas (mallinfo2), resident or not. Any thread.
    [[nodiscard]] static std::int64_t freeHeapBytes();
    // Lets the threads share at most `most` malloc arenas, the main one included. Otherwise the C library
    // gives each thread that allocates an arena of its own (up to eight per core), and what a thread
    // freed between blocks still held stays resident in it, each arena a little. Call it at start,
    // before other threads allocate; returns whether the C library took it.
    static bool shareArenas(int most);

Q_SIGNALS:
    // After each look: the libraries' clean resident bytes found, and those released (0 when left).
    void trimmed(std::int64_t found, std::int64_t released);

private:
    void look(bool all);
    void looked(std::int64_t found, std::int64_t released);

    Clock& m_clock;
    const QStringList m_libraries;
    Duration m_every{};
    ScheduledCall m_next;
    std::future<void> m_running;
    std::int64_t m_lastFound = -1; // the clean resident bytes the last look found after it was done
    bool m_looking = false;         // a look runs on its thread
    std::optional<Duration> m_soon; // a look asked for by lookSoon, not yet begun
};

} // namespace Platform
