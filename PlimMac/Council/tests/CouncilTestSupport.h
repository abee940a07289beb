#pragma once
// Helpers shared by the council's tests.

#include "Platform/Paths/Paths.h"
#include "PlimMac/Council/CouncilMembers.h"
#include "PlimMac/Council/CouncilRecords.h"

#include <QDir>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <exception>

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
template <class Fn>
QString thrownBy(Fn&& fn) {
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

} // namespace council_test

inline void PrintTo(const QString& s, std::ostream* out) { *out << '"' << s.toStdString() << '"'; }
