#pragma once
// Helpers shared by the council's tests.

#include "Platform/Paths/Paths.h"
#include "PlimMac/Council/CouncilMembers.h"
#include "PlimMac/Council/CouncilRecords.h"
#include "testing/Waits.h"

#include <QDir>
#include <QSaveFile>
#include <QTest>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorotask.h>

namespace council_test {

// Writes council.json in this test process's private Application Support folder.
inline void writeCouncilFile(const QByteArray& json) {
    QDir().mkpath(Platform::Paths::applicationSupport());
    QSaveFile file(CouncilMembers::configPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    ASSERT_TRUE(file.commit());
}

// The description of what `fn` throws, or "<nothing thrown>".
template <class Fn> QString thrownBy(Fn&& fn) {
    try {
        fn();
    } catch (...) {
        return describeCouncilError(std::current_exception());
    }
    return QStringLiteral("<nothing thrown>");
}

inline CouncilMember member(const QString& name) {
    CouncilMember m;
    m.name = name;
    m.url = QUrl(QStringLiteral("http://127.0.0.1:1/") + name);
    m.model = QStringLiteral("m");
    return m;
}

// A running task's outcome, filled when it ends.
template <class T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    [[nodiscard]] QString errorText() const { return describeCouncilError(error); }
};

template <class T> QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        outcome->value.emplace(co_await task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Watches `task` (already running); the outcome fills in as the event loop runs.
template <class T> std::shared_ptr<Outcome<T>> watch(QCoro::Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    capture(std::move(task), outcome);
    return outcome;
}

// Runs the event loop until `condition` holds; false after `timeoutMs` of real time, stretched for this
// build and machine (testing/Waits.h).
template <class Fn> bool waitFor(Fn&& condition, int timeoutMs = 5000) {
    return tavrin::testing::waitUntil(std::forward<Fn>(condition), timeoutMs);
}

} // namespace council_test

inline void PrintTo(const QString& s, std::ostream* out) {
    *out << '"' << s.toStdString() << '"';
}
