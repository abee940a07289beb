#pragma once
// ScopedEnv: sets (or, with std::nullopt, unsets) one environment variable of this process while it
// lives and puts the previous state back afterwards. Tests use it to point an information key at a
// loopback server (TAVRIN_MEMORY_URL=…) or to hide a variable from the code under test.
//
// Threads: main thread; the environment is process-wide, so tests that use it must not run other
// threads that read the environment at the same time.

#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace tavrin::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : m_name(name) {
        if (qEnvironmentVariableIsSet(name))
            m_previous = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (m_previous)
            qputenv(m_name.constData(), *m_previous);
        else
            qunsetenv(m_name.constData());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_previous;
};

} // namespace tavrin::testing
