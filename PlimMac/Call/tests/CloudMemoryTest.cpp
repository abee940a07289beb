#include "PlimMac/Call/CloudMemory.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/VoiceCalls.h"
#include "testing/AwaitTask.h"
#include "testing/MemoryServiceStandIn.h"
#include "testing/ScopedEnv.h"
#include "testing/Waits.h"
#include "testing/vossamar/TaskProbe.h"

#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

using tavrin::testing::awaitTask;
using tavrin::testing::HttpReply;
using tavrin::testing::MemoryServiceStandIn;
using tavrin::testing::TaskProbe;
using tavrin::testing::waitUntil;
using Line = AvatarSession::Line;
using Who = AvatarSession::Line::Who;

namespace {

Line line(Who who, const char* text) {
    return Line{QUuid::createUuid(), who, QString::fromUtf8(text)};
}

class CloudMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.listen());
        cloud.emplace(service.baseUrl(), clock);
    }
    std::optional<CloudMemory::Opened> open() { return awaitTask(memory().open()); }
    CloudMemory& memory() { return *cloud; }
    // The expiry is relative to the manual clock, so 0 means "expires now" and a negative value is
    // already past.
    CloudMemory::Opened session(double secondsFromNow = 600) {
        return {QStringLiteral("mem-9"), QString(), clock.now() + Platform::seconds(secondsFromNow)};
    }

    Platform::ManualClock clock;
    MemoryServiceStandIn service;
    // Optional because it can be built only once the service listens; declared last so that it is
    // destroyed before the clock and service it uses.
    std::optional<CloudMemory> cloud;
};

TEST(CloudMemoryConfiguration, WithoutAMemoryAddressNothingIsConfiguredOrSent) {
    tavrin::testing::ScopedEnv none("TAVRIN_MEMORY_URL", QByteArray());
    EXPECT_FALSE(CloudMemory::shared().isConfigured());
    CloudMemory unconfigured(std::nullopt);
    EXPECT_FALSE(awaitTask(unconfigured.open()).has_value());
}

TEST_F(CloudMemoryTest, AnOpenedSessionCarriesTokenDigestAndExpiryInMilliseconds) {
    service.setDigest(QStringLiteral("Likes tea; has a dog called Pip."));
    // The half millisecond must survive: 1'800'000'123'456.5 ms is 1'800'000'123.4565 s, while
    // rounding down to whole milliseconds would give .456.
    service.setExpires(1'800'000'123'456.5);
    const auto opened = open();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->token, QStringLiteral("mem-1"));
    EXPECT_EQ(opened->digest, QStringLiteral("Likes tea; has a dog called Pip."));
    EXPECT_DOUBLE_EQ(Platform::secondsSince1970(opened->expires), 1'800'000'123.4565);

    const auto requests = service.sessionRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + VoiceCalls::installKey().toUtf8());
    EXPECT_TRUE(requests[0].body.isEmpty());
}

TEST_F(CloudMemoryTest, AnyOtherReplyOpensNothing) {
    // Each JSON object here spoils one thing, so a pass shows that this check alone refuses it;
    // the 201 reply, for one, has a valid body. As for the upper bound, 9.3e15 ms is 9.3e18 ns,
    // just over the 9.22e18 that a signed 64-bit count of nanoseconds holds.
    const struct {
        const char* name;
        HttpReply reply;
    } cases[] = {
        {"status 201", HttpReply::json(R"({"token":"t","expires":1,"digest":"d"})", 201)},
        {"status 500", HttpReply::json(R"({"error":"down"})", 500)},
        {"digest missing", HttpReply::json(R"({"token":"t","expires":1})")},
        {"token not a string", HttpReply::json(R"({"token":5,"expires":1,"digest":"d"})")},
        {"expires as text", HttpReply::json(R"({"token":"t","expires":"1","digest":"d"})")},
        {"expires past what a time holds", HttpReply::json(R"({"token":"t","expires":1e300,"digest":"d"})")},
        {"expires just past 2262", HttpReply::json(R"({"token":"t","expires":9.3e15,"digest":"d"})")},
        {"expires before 1970", HttpReply::json(R"({"token":"t","expires":-5,"digest":"d"})")},
        {"expires hugely negative", HttpReply::json(R"({"token":"t","expires":-1e300,"digest":"d"})")},
        {"expires at 1970 itself", HttpReply::json(R"({"token":"t","expires":0,"digest":"d"})")},
        {"not JSON", HttpReply::text("token=t")},
        {"an array", HttpReply::json(R"([{"token":"t","expires":1,"digest":"d"}])")},
        {"dropped connection", HttpReply{.drop = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.refuseNextSession(c.reply);
        // With a single refusal the retry would get a normal answer and the session would open.
        if (c.reply.drop)
            service.refuseNextSession(c.reply); // the network layer tries a dropped request twice
        EXPECT_FALSE(open().has_value());
    }
    // A refusal left over from the loop would also show up here.
    EXPECT_TRUE(open().has_value()); // the service itself is fine
}

TEST(CloudMemoryReply, AnExpiryThatIsNoTimeIsLoggedWithoutTheToken) {
    // Must exist before the parse, or the logged line would be missed.
    const Platform::MemorySink log;
    EXPECT_FALSE(
        CloudMemory::openedFrom(R"({"token":"mem-secret-7","expires":1e300,"digest":"d"})").has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("expires at 1e+300 ms")));
    EXPECT_FALSE(log.contains(QStringLiteral("mem-secret-7")));
    // An expiry a time holds, however soon, opens the session.
    const auto opened = CloudMemory::openedFrom(R"({"token":"t","expires":1,"digest":"d"})");
    ASSERT_TRUE(opened.has_value());
    // One millisecond after 1970 is long past, yet it parses: whether a session is still live is
    // decided at upload, not here.
    EXPECT_DOUBLE_EQ(Platform::secondsSince1970(opened->expires), 0.001);
}

TEST_F(CloudMemoryTest, ASilentServiceGivesNothingAfterTwoSeconds) {
    service.holdSessions();
    const TaskProbe<std::optional<CloudMemory::Opened>> opening(memory().open());
    // The request must be out before the clock moves, or the advance could come before the time
    // limit starts counting.
    ASSERT_TRUE(service.server().waitForRequests(1));
    clock.advanceSeconds(1.9);
    EXPECT_FALSE(opening.done());
    clock.advanceSeconds(0.1);
    // Completion may arrive some time after the clock is advanced, so it is waited for rather than
    // checked at once.
    ASSERT_TRUE(waitUntil([&] { return opening.done(); }, 5000));
    ASSERT_TRUE(opening.succeeded());
    // A timeout ends the task normally with an empty optional; callers see no exception.
    EXPECT_FALSE(opening.value()->has_value());
    service.releaseSessions(); // the late answer finds nobody waiting
}

TEST_F(CloudMemoryTest, TheEpisodeHoldsWhatThePersonAndTheAssistantSaid) {
    // Computer and mind lines are mixed in to show that they are left out while the spoken lines
    // keep their order.
    QList<Line> lines{
        line(Who::computer(), "Calling…"), line(Who::assistant(), "Hi there."),
        line(Who::mind({AvatarSession::Line::Thought::Kind::remark, QStringLiteral("Ada")}), "thinks"),
        line(Who::person(), "Open my notes, please."), line(Who::assistant(), "Done.")};
    awaitTask(memory().uploadEpisode(lines, QStringLiteral("Mac"), session()));
    ASSERT_EQ(service.episodes().size(), 1);
    const auto& episode = service.episodes()[0];
    EXPECT_EQ(episode.token, QStringLiteral("mem-9"));
    EXPECT_EQ(episode.contentType, "application/json");
    EXPECT_EQ(episode.source, QStringLiteral("call from Mac"));
    EXPECT_EQ(episode.transcript,
              QStringLiteral("assistant: Hi there.\nperson: Open my notes, please.\nassistant: Done."));
}

TEST_F(CloudMemoryTest, NothingIsSentWithoutThePersonOrWithAnExpiredSession) {
    const QList<Line> assistantOnly{line(Who::assistant(), "Hello?"), line(Who::assistant(), "Anyone?")};
    // One line from the person is enough for an upload, and the ten computer lines neither block
    // it nor reach the transcript.
    QList<Line> onePerson{line(Who::person(), "hi")};
    for (int i = 0; i < 10; ++i)
        onePerson.append(line(Who::computer(), "[Computer] Task done"));

    awaitTask(memory().uploadEpisode(assistantOnly, QStringLiteral("Mac"), session()));
    // The boundary counts as expired: a session must end strictly later than now, as the 0.001 s
    // case below does.
    awaitTask(memory().uploadEpisode(onePerson, QStringLiteral("Mac"), session(0)));   // expires now
    awaitTask(memory().uploadEpisode(onePerson, QStringLiteral("Mac"), session(-60))); // expired
    // Shares the fixture's clock, so the session is live and only the absent address stops the
    // upload.
    CloudMemory unconfigured(std::nullopt, clock);
    awaitTask(unconfigured.uploadEpisode(onePerson, QStringLiteral("Mac"), session()));
    EXPECT_TRUE(service.episodes().isEmpty());
    // The same lines now go through, which shows that the session's expiry held them back above,
    // not their content.
    awaitTask(memory().uploadEpisode(onePerson, QStringLiteral("Mac"), session(0.001))); // the only one sent
    ASSERT_EQ(service.episodes().size(), 1);
    EXPECT_EQ(service.episodes()[0].transcript, QStringLiteral("person: hi"));
}

} // namespace
