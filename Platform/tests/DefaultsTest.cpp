#include "Platform/Defaults/Defaults.h"

#include "Platform/SystemLog/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <thread>

using Platform::Defaults;

namespace {
struct DefaultsTest : ::testing::Test {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }
};
} // namespace

TEST_F(DefaultsTest, AbsentIsDistinctFromFalseZeroAndEmpty) {
    Defaults d(path());
    EXPECT_FALSE(d.boolValue(QStringLiteral("k")).has_value());
    d.setBool(QStringLiteral("b"), false);
    d.setInt(QStringLiteral("i"), 0);
    d.setString(QStringLiteral("s"), QString());
    EXPECT_EQ(d.boolValue(QStringLiteral("b")), false);
    EXPECT_EQ(d.intValue(QStringLiteral("i")), 0);
    EXPECT_EQ(d.string(QStringLiteral("s")), QString());
    EXPECT_FALSE(d.contains(QStringLiteral("k")));
}

TEST_F(DefaultsTest, EveryKindSurvivesAReload) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    {
        Defaults d(path());
        d.setBool(QStringLiteral("bool"), true);
        d.setInt(QStringLiteral("int"), -42);
        d.setDouble(QStringLiteral("double"), 364.5);
        d.setString(QStringLiteral("string"), QStringLiteral("Ada"));
        d.setDate(QStringLiteral("date"), when);
        d.setData(QStringLiteral("data"), QByteArray("\x00\xff", 2));
        d.setArray(QStringLiteral("array"), QJsonArray{1, QStringLiteral("two")});
        d.setDictionary(QStringLiteral("dict"), QJsonObject{{QStringLiteral("a"), true}});
    }
    Defaults d(path());
    EXPECT_EQ(d.boolValue(QStringLiteral("bool")), true);
    EXPECT_EQ(d.intValue(QStringLiteral("int")), -42);
    EXPECT_EQ(d.doubleValue(QStringLiteral("double")), 364.5);
    EXPECT_EQ(d.string(QStringLiteral("string")), QStringLiteral("Ada"));
    EXPECT_EQ(d.date(QStringLiteral("date")), when);
    EXPECT_EQ(d.data(QStringLiteral("data")), QByteArray("\x00\xff", 2));
    EXPECT_EQ(d.array(QStringLiteral("array")), (QJsonArray{1, QStringLiteral("two")}));
    EXPECT_EQ(d.dictionary(QStringLiteral("dict")), (QJsonObject{{QStringLiteral("a"), true}}));
}

TEST_F(DefaultsTest, ReadersRefuseOtherKinds) {
    Defaults d(path());
    d.setString(QStringLiteral("k"), QStringLiteral("yes"));
    d.setDouble(QStringLiteral("f"), 1.5);
    d.setInt(QStringLiteral("one"), 1);
    EXPECT_FALSE(d.boolValue(QStringLiteral("k")).has_value());
    EXPECT_FALSE(d.intValue(QStringLiteral("f")).has_value());
    EXPECT_EQ(d.doubleValue(QStringLiteral("one")), 1.0);
    EXPECT_FALSE(d.boolValue(QStringLiteral("one")).has_value());
    EXPECT_FALSE(d.dictionary(QStringLiteral("f")).has_value());
    // A date past what milliseconds in 64 bits count is no date; one inside is read as it stands.
    for (const double seconds : {1e300, -1e300, 9.3e15}) {
        d.setDictionary(QStringLiteral("date"), QJsonObject{{QStringLiteral("$date"), seconds}});
        EXPECT_FALSE(d.date(QStringLiteral("date")).has_value()) << seconds;
    }
    d.setDictionary(QStringLiteral("date"), QJsonObject{{QStringLiteral("$date"), -1e12}});
    EXPECT_EQ(d.date(QStringLiteral("date")),
              QDateTime::fromMSecsSinceEpoch(-1'000'000'000'000'000, Qt::UTC));
}

TEST_F(DefaultsTest, RemoveMakesTheKeyAbsentAndObserversHearEachChange) {
    Defaults d(path());
    QStringList heard;
    auto sub = d.observe([&](const QString& key) { heard << key; });
    d.setBool(QStringLiteral("a"), true);
    d.remove(QStringLiteral("a"));
    EXPECT_FALSE(d.contains(QStringLiteral("a")));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("a"), QStringLiteral("a")}));
}

TEST_F(DefaultsTest, ACorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
    }
    Platform::MemorySink log;
    Defaults d(path());
    EXPECT_FALSE(d.contains(QStringLiteral("anything")));
    EXPECT_TRUE(log.contains(QStringLiteral("kept aside")));
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("defaults.json.corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ not json"));
    d.setBool(QStringLiteral("fresh"), true);
    EXPECT_EQ(Defaults(path()).boolValue(QStringLiteral("fresh")), true);
}

TEST_F(DefaultsTest, AnUnreadableFileIsKeptAsideToo) {
    // A folder where the file should be cannot be read as one (file permissions would not stop root).
    ASSERT_TRUE(QDir().mkpath(path()));
    QFile inside(path() + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    Platform::MemorySink log;
    Defaults d(path());
    EXPECT_TRUE(log.contains(QStringLiteral("unreadable")));
    d.setBool(QStringLiteral("fresh"), true);
    EXPECT_EQ(Defaults(path()).boolValue(QStringLiteral("fresh")), true);
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("defaults.json.corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(aside.first()) + QStringLiteral("/keep.txt")));
}

TEST_F(DefaultsTest, ChangesFromSeveralThreadsAreAllKept) {
    Defaults d(path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 10; ++i)
                d.setInt(QStringLiteral("k%1-%2").arg(t).arg(i), i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    Defaults reloaded(path());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reloaded.intValue(QStringLiteral("k%1-9").arg(t)), 9);
}
