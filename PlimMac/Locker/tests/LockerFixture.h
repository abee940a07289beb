#pragma once
// The style locker's tests run against a resources folder of their own, made once per test process
// before the first test (the cast list is read once per process): a cast of four, the program's real
// voice list, and a few portrait files. TAVRIN_RESOURCES points at it.
//
//   robot    the built-in robot's id, a robot rig, no voice
//   ada      human, voice "TavrinVoice02Jessica" (a row of the voice list), can wear wrist pieces
//   bo       human, "wrist": false, a voice that is not in the voice list
//   clank    a second robot
// Portraits: portraits/ada.png (20 × 10, amber left half, teal right half), clank.png at the top level,
// portraits/bo.png that is not a picture. Scenes (empty "<id>.usdz") for robot, ada and bo.

#include "PlimMac/Locker/Locker.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace locker_testing {

inline QByteArray member(const char* id, const char* title, const char* rig, const char* extra = "") {
    return QByteArray(R"({"id": ")") + id + R"(", "title": ")" + title + R"(", "rig": ")" + rig +
           R"(", "camera": {"position": [0, 1.5, 2], "target": [0, 1.4, 0]},
              "workScreen": {"center": [0, 1, 0.3], "width": 0.3},
              "bookSpot": {"center": [0.1, 1.1, 0.4], "width": 0.2})" +
           extra + "}";
}

class Resources final : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QDir dir(m_dir.path());
        write(QStringLiteral("cast.json"),
              "{\"members\": [" + member("robot", "Robot", "robot") + ", " +
                  member("ada", "Ada", "human", R"(, "voice": "TavrinVoice02Jessica")") + ", " +
                  member("bo", "Bo", "human", R"(, "wrist": false, "voice": "someOtherVoice0000000")") +
                  ", " + member("clank", "Clank", "robot") + "]}");
        QFile voices(QString::fromLocal8Bit(qgetenv("TAVRIN_SOURCE_DIR")) +
                     QStringLiteral("/resources/voices.json"));
        ASSERT_TRUE(voices.open(QIODevice::ReadOnly));
        write(QStringLiteral("voices.json"), voices.readAll());
        for (const char* scene : {"robot.usdz", "ada.usdz", "bo.usdz"})
            write(QLatin1String(scene), {});
        QImage ada(20, 10, QImage::Format_ARGB32);
        ada.fill(QColor(255, 158, 28));
        for (int y = 0; y < 10; ++y)
            for (int x = 10; x < 20; ++x)
                ada.setPixelColor(x, y, QColor(41, 158, 168));
        ASSERT_TRUE(dir.mkpath(QStringLiteral("portraits")));
        ASSERT_TRUE(ada.save(dir.filePath(QStringLiteral("portraits/ada.png"))));
        QImage clank(8, 8, QImage::Format_ARGB32);
        clank.fill(Qt::gray);
        ASSERT_TRUE(clank.save(dir.filePath(QStringLiteral("clank.png"))));
        write(QStringLiteral("portraits/bo.png"), "not a picture");
        qputenv("TAVRIN_RESOURCES", m_dir.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("TAVRIN_RESOURCES"); }

private:
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(QDir(m_dir.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_dir;
};

// Made once per test process, whichever test files include this header.
inline ::testing::Environment* const kResources = ::testing::AddGlobalTestEnvironment(new Resources);

inline Character::Kind kind(const char* id) {
    return Character::Kind{QLatin1String(id)};
}

} // namespace locker_testing
