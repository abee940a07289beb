#include "Platform/Published/Published.h"

#include <QString>
#include <gtest/gtest.h>

using Platform::Published;

TEST(Published, NewSubscriberGetsTheCurrentValueAtOnce) {
    Published<int> value(7);
    std::vector<int> seen;
    auto sub = value.subscribe([&](const int& v) { seen.push_back(v); });
    EXPECT_EQ(seen, std::vector<int>{7});
}

TEST(Published, ObserversAreToldBeforeTheAssignmentAndEqualValuesToo) {
    Published<QString> value(QStringLiteral("a"));
    std::vector<std::pair<QString, QString>> seen; // (told, held while told)
    auto sub = value.subscribe([&](const QString& v) { seen.emplace_back(v, value.value()); });
    value = QStringLiteral("b");
    value = QStringLiteral("b");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], std::make_pair(QStringLiteral("b"), QStringLiteral("a")));
    EXPECT_EQ(seen[2], std::make_pair(QStringLiteral("b"), QStringLiteral("b")));
    EXPECT_EQ(value.value(), QStringLiteral("b"));
}

TEST(Published, CancelledOrDestroyedSubscriptionsStopDelivery) {
    Published<int> value(0);
    int calls = 0;
    auto a = value.subscribe([&](const int&) { ++calls; });
    {
        auto b = value.subscribe([&](const int&) { ++calls; });
    }
    calls = 0;
    value = 1;
    EXPECT_EQ(calls, 1);
    a.cancel();
    value = 2;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value.observerCount(), 0u);
}

TEST(Published, AnObserverMayCancelItselfWhileBeingTold) {
    Published<int> value(0);
    Platform::Subscription sub;
    int calls = 0;
    sub = value.subscribe([&](const int& v) {
        ++calls;
        if (v == 1)
            sub.cancel();
    });
    value = 1;
    value = 2;
    EXPECT_EQ(calls, 2);
}

TEST(Published, SubscriptionMayOutliveThePublisher) {
    Platform::Subscription sub;
    {
        Published<int> value(1);
        sub = value.subscribe([](const int&) {});
    }
    sub.cancel(); // must not touch the destroyed publisher
    SUCCEED();
}
