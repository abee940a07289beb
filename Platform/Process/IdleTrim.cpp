#include "Platform/Process/IdleTrim.h"

#include "Platform/Process/ResidentCode.h"

#include <malloc.h>

namespace Platform {

std::int64_t IdleTrim::freeHeapBytes() {
    const struct mallinfo2 info = ::mallinfo2(); // all arenas
    return std::int64_t(info.fordblks);
}

bool IdleTrim::shareArenas(int most) {
    return ::mallopt(M_ARENA_MAX, most) == 1;
}

IdleTrim::IdleTrim(Clock& clock, QStringList libraries, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_libraries(std::move(libraries)) {}

IdleTrim::~IdleTrim() {
    m_next.cancel();
    if (m_running.valid())
        m_running.wait();
}

void IdleTrim::start(Duration first, Duration every) {
    m_every = every;
    m_next.cancel();
    m_next = m_clock.callAfter(first, this, [this] { look(true); });
}

void IdleTrim::lookSoon(Duration delay) {
    if (m_lastFound < 0)
        return; // the first look is still to come, or under way
    m_soon = delay;
    if (m_looking)
        return; // looked() asks for it
    m_next.cancel();
    m_next = m_clock.callAfter(delay, this, [this] { look(true); });
}

void IdleTrim::look(bool all) {
    if (m_running.valid())
        m_running.wait(); // the last look has posted its result already; its thread is ending
    m_soon.reset();
    m_looking = true;
    m_running = std::async(std::launch::async, [this, all, libraries = m_libraries, lastFound = m_lastFound] {
        std::vector<ResidentCode::Mapping> mappings;
        for (const QString& library : libraries) {
            std::vector<ResidentCode::Mapping> found = ResidentCode::ownMappings(library);
            mappings.insert(mappings.end(), found.begin(), found.end());
        }
        const std::int64_t found = ResidentCode::cleanResidentBytes(mappings);
        const bool settled = lastFound >= 0 && found - lastFound < kSettled;
        std::int64_t released = 0;
        if (found > 0 && (all || (found >= kAtLeast && settled)))
            released = ResidentCode::release(mappings);
        // What a session freed (a character switched away, closed cards, a compile's scratch) lies in the
        // malloc arenas' free lists, resident until trimmed.
        if (all || released > 0 || freeHeapBytes() >= kAtLeast)
            ::malloc_trim(0);
        // The destructor waits for this thread, so the object is still there to post to.
        QMetaObject::invokeMethod(
            this, [this, found, released] { looked(found, released); }, Qt::QueuedConnection);
    });
}

void IdleTrim::looked(std::int64_t found, std::int64_t released) {
    m_lastFound = found - released;
    m_looking = false;
    if (m_soon)
        m_next = m_clock.callAfter(*m_soon, this, [this] { look(true); });
    else
        m_next = m_clock.callAfter(m_every, this, [this] { look(false); });
    Q_EMIT trimmed(found, released);
}

} // namespace Platform
