#include "PlimMac/Council/GcloudToken.h"

#include "CouncilTestSupport.h"
#include "Platform/Clock/ManualClock.h"
#include "Platform/Process/Executables.h"
#include "testing/FakeGcloud.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/types.h>

using council_test::waitFor;
using council_test::watch;
using tavrin::testing::FakeGcloud;
using tavrin::testing::happensWithin;

namespace {

// True while `pid` is a live process (a zombie waiting to be reaped counts as ended).
bool isRunning(pid_t pid) {
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // spaces or ')'. Searching for the last ')' copes with that: in "123 (sh) S 1" it is at index
    // 7 and the state at index 9.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const auto close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
}

class Gcloud : public ::testing::Test {
protected:
    // Runs get() to its end while the event loop turns (time on the manual clock stands still).
    std::optional<QString> get() {
        auto outcome = watch(tokens.gcloudToken());
        EXPECT_TRUE(waitFor([&] { return outcome->done; }));
        // The outer optional is empty when the lookup threw or never ended, the inner one when it
        // ended without a token. Both come back as nullopt here.
        return outcome->value.value_or(std::nullopt);
    }

    Platform::ManualClock clock;
    // Built from the clock, so it must stay declared after it.
    GcloudToken tokens{clock};
};

TEST_F(Gcloud, PrintsATokenThatIsKeptFor45Minutes) {
    FakeGcloud gcloud(QStringLiteral("token:ya29.first"));
    EXPECT_EQ(get(), QStringLiteral("ya29.first"));
    ASSERT_EQ(gcloud.runCount(), 1);
    EXPECT_TRUE(gcloud.runs().first().contains(
        QStringLiteral(" auth print-access-token PATH=") + QDir::homePath() +
        QStringLiteral(
            "/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/home/linuxbrew/.linuxbrew/bin:"
            "/snap/bin")));

    gcloud.setMode(QStringLiteral("token:ya29.second"));
    clock.advanceSeconds(10 * 60);
    EXPECT_EQ(get(), QStringLiteral("ya29.first"));
    EXPECT_EQ(gcloud.runCount(), 1);

    // 10 + 36 = 46 minutes since the first run, just past the 45 for which a token is kept.
    clock.advanceSeconds(36 * 60);
    EXPECT_EQ(get(), QStringLiteral("ya29.second"));
    EXPECT_EQ(gcloud.runCount(), 2);
}

TEST_F(Gcloud, AFailedRefreshGivesNothingAndTriesAgainNextTime) {
    FakeGcloud gcloud(QStringLiteral("token:old"));
    ASSERT_EQ(get(), QStringLiteral("old"));
    // Exactly 45 minutes, at which the old token no longer counts.
    clock.advanceSeconds(2700);
    for (const QString& mode : {QStringLiteral("fail"), QStringLiteral("empty"), QStringLiteral("prompt"),
                                QStringLiteral("flood")}) {
        gcloud.setMode(mode);
        EXPECT_EQ(get(), std::nullopt) << mode.toStdString();
    }
    // One run for the old token and one for each of the four failing modes. The clock stands still
    // in between, so a failure is not remembered.
    EXPECT_EQ(gcloud.runCount(), 5);
    gcloud.setMode(QStringLiteral("token:new"));
    EXPECT_EQ(get(), QStringLiteral("new"));
}

TEST_F(Gcloud, ErrorOutputCannotStallTheRun) {
    FakeGcloud gcloud(QStringLiteral("noisy:quiet-token"));
    EXPECT_EQ(get(), QStringLiteral("quiet-token"));
}

TEST_F(Gcloud, AHangingRunIsKilledWithItsHelpersAfterTheTimeLimit) {
    FakeGcloud gcloud(QStringLiteral("hang"));
    auto outcome = watch(tokens.gcloudToken());
    ASSERT_TRUE(waitFor([&] { return gcloud.runs().size() == 2; })) << "the fake and its helper started";
    // The second log line is the helper's, with its process id as the second word. toInt() gives 0
    // for anything unreadable, which the next check rejects.
    const pid_t helper = gcloud.runs()[1].section(QLatin1Char(' '), 1, 1).toInt();
    ASSERT_GT(helper, 0);

    clock.advance(GcloudToken::kTimeLimit - Platform::seconds(1));
    EXPECT_FALSE(happensWithin([&] { return outcome->done; }, 200));
    clock.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    // A time-out is an ordinary end without a token, not an exception.
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_EQ(*outcome->value, std::nullopt);
    EXPECT_TRUE(waitFor([&] { return !isRunning(helper); })) << "the helper was killed too";
}

TEST_F(Gcloud, WithoutGcloudThereIsNoToken) {
    if (Platform::Executables::find(QStringLiteral("gcloud")))
        GTEST_SKIP() << "this machine has a gcloud of its own";
    EXPECT_EQ(get(), std::nullopt);
}

} // namespace
