#include "Platform/SystemLog/SystemLog.h"

#include <gtest/gtest.h>
#include <thread>

using Platform::LogSeverity;
using Platform::MemorySink;
using Platform::SystemLog;

namespace {

TEST(SystemLog, MemorySinkKeepsEveryRecordWithItsTags) {
    MemorySink sink;
    SystemLog::error(QStringLiteral("Defaults"), QStringLiteral("one"));
    SystemLog::warning(QStringLiteral("Info"), QStringLiteral("two"));
    SystemLog::write(LogSeverity::debug, QStringLiteral("com.vossamar.sdk"), QStringLiteral("Vossamar"),
                     QStringLiteral("[Vossamar] three"));
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].severity, LogSeverity::error);
    EXPECT_EQ(records[0].subsystem, QStringLiteral("app.tavrin"));
    EXPECT_EQ(records[0].category, QStringLiteral("Defaults"));
    EXPECT_EQ(records[1].severity, LogSeverity::warning);
    EXPECT_EQ(records[2].subsystem, QStringLiteral("com.vossamar.sdk"));
    EXPECT_EQ(records[2].category, QStringLiteral("Vossamar"));
    EXPECT_EQ(sink.messages(), (QStringList{QStringLiteral("one"), QStringLiteral("two"),
                                            QStringLiteral("[Vossamar] three")}));
    EXPECT_TRUE(sink.contains(QStringLiteral("thr")));
    EXPECT_FALSE(sink.contains(QStringLiteral("four")));
    sink.clear();
    EXPECT_TRUE(sink.records().empty());
}

TEST(SystemLog, RecordsFromOtherThreadsAreCaptured) {
    MemorySink sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                SystemLog::info(QStringLiteral("T"), QString::number(t));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(sink.records().size(), 200u);
}

TEST(SystemLog, NestedSinkHandsBackToTheOuterOne) {
    MemorySink outer;
    {
        MemorySink inner;
        SystemLog::info(QStringLiteral("T"), QStringLiteral("inner"));
        EXPECT_EQ(inner.messages(), QStringList{QStringLiteral("inner")});
    }
    SystemLog::info(QStringLiteral("T"), QStringLiteral("outer"));
    EXPECT_EQ(outer.messages(), QStringList{QStringLiteral("outer")});
}

} // namespace
