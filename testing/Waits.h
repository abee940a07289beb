#pragma once
// How long a test waits for what a program or a window does: a window appearing, a property set, a line
// the program logs. Each limit in a test is written for a normal build on a busy machine; waitLimit()
// stretches it for the sanitizer build (AddressSanitizer and a software renderer draw a first frame
// several times slower), by 4, and TAVRIN_TEST_WAIT_FACTOR (a whole number, at least 1) replaces that
// factor on a machine slower still. A wait ends as soon as its condition holds, so a long limit costs
// nothing when the program is quick; it only bounds how long a test that fails takes to say so.

#include <QByteArray>
#include <QTest>
#include <QtGlobal>
#include <chrono>

namespace tavrin::testing {

// The factor every wait limit is multiplied by.
inline int waitFactor() {
    bool number = false;
    const int asked = qEnvironmentVariableIntValue("TAVRIN_TEST_WAIT_FACTOR", &number);
    if (number && asked >= 1)
        return asked;
#if defined(__SANITIZE_ADDRESS__)
    return 4;
#else
    return 1;
#endif
}

// `milliseconds`, stretched for this build and machine.
inline int waitLimit(int milliseconds) {
    return milliseconds * waitFactor();
}
inline std::chrono::milliseconds waitLimit(std::chrono::milliseconds limit) {
    return limit * waitFactor();
}

// Turns the event loop until `done()` holds or the stretched limit has passed; whether it held.
template <class Condition> bool waitUntil(Condition done, int milliseconds) {
    return QTest::qWaitFor(done, waitLimit(milliseconds));
}

// For a check that something does NOT happen: turns the event loop until `happened()` holds or
// `milliseconds` have passed, whether it held. The limit is not stretched: a right program waits it out
// every time, so it stays short; a slow machine can only make such a check miss a late fault, never fail a
// right program.
template <class Condition> bool happensWithin(Condition happened, int milliseconds) {
    return QTest::qWaitFor(happened, milliseconds);
}

} // namespace tavrin::testing
