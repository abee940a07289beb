#include "PlimMac/Call/VoiceCalls.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Paths/Paths.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/ServiceRequest.h"
#include "testing/AwaitTask.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/MakerBackendStandIn.h"
#include "testing/ScopedEnv.h"
#include "testing/Waits.h"
#include "testing/vossamar/TaskProbe.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using tavrin::testing::awaitTask;
using tavrin::testing::HttpReply;
using tavrin::testing::MakerBackendStandIn;
using tavrin::testing::ScopedEnv;
using tavrin::testing::TaskProbe;
using tavrin::testing::waitUntil;

namespace {

// Expected both when the connection is refused and when the backend stays silent until the
// timeout.
const QString kCouldntReach = QStringLiteral("Couldn't reach Tavrin. Check your connection and try again.");

// Turns a start into one comparable text. A start that unexpectedly succeeds yields "started with"
// and its token, which matches no expected refusal and so shows in the failure output. An
// exception of another type is not caught here and fails the test.
QString startRefusal() {
    try {
        const auto started = awaitTask(VoiceCalls::start());
        return QStringLiteral("started with ") + started.token;
    } catch (const VoiceCalls::Refused& refused) {
        return refused.message();
    }
}

// Bytes that are not a JSON object come back as an empty object, so comparing with {} does not
// prove that a body was valid JSON. Where that matters, the raw bytes are compared as well.
QJsonObject jsonOf(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// Starts each test without a key file by removing the whole support folder, so a key left by an
// earlier test can't be mistaken for a new one.
class InstallKeyTest : public ::testing::Test {
protected:
    void SetUp() override { QDir(Platform::Paths::applicationSupport()).removeRecursively(); }
    // Writes the bytes exactly as given, which lets a case plant a malformed key. The file is
    // closed, and its buffer flushed, when the function returns, before the code under test reads
    // it. A failed ASSERT here leaves this helper but not the calling test.
    static void saveKeyFile(const QByteArray& content) {
        QDir().mkpath(Platform::Paths::applicationSupport());
        QFile file(VoiceCalls::keyFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A file that can't be opened reads as empty, the same as an empty one. The comparison with a
    // well-formed key fails for both.
    static QByteArray keyFileContent() {
        QFile file(VoiceCalls::keyFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The struct starts zeroed, so a failed stat gives mode 0 and can't pass for 0600. The mask
    // drops the file type bits but keeps the set-id and sticky bits, so an unexpected one of those
    // would also fail the comparison.
    static mode_t keyFileMode() {
        struct stat info {};
        ::stat(QFile::encodeName(VoiceCalls::keyFilePath()).constData(), &info);
        return info.st_mode & 07777;
    }
};

TEST_F(InstallKeyTest, AWellFormedKeyIsKeptAndAnythingElseIsReplacedByANewPrivateKey) {
    // Sixteen lower-case hex digits four times make 64 characters. The cases with 63 and 65
    // characters sit just on either side of that length.
    const QByteArray good = QByteArray("0123456789abcdef").repeated(4);
    const struct {
        const char* name;
        // No value means that no file is written, while an empty array writes an empty file; both
        // must lead to a new key.
        std::optional<QByteArray> file;
        bool kept;
    } cases[] = {
        {"no file, no folder", std::nullopt, false},    {"the key", good, true},
        {"the key and a line end", good + "\n", true},  {"the key in upper case", good.toUpper(), false},
        {"one character short", good.left(63), false},  {"one character long", good + "0", false},
        {"other text", QByteArray("not a key"), false}, {"empty", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's set-up runs once per test, not once per case, so it is called again here
        // to remove the key that the previous case left behind.
        SetUp();
        if (c.file)
            saveKeyFile(*c.file);
        const QString key = VoiceCalls::loadOrMakeInstallKey();
        EXPECT_TRUE(VoiceCalls::isInstallKey(key)) << key.toStdString();
        if (c.kept) {
            EXPECT_EQ(key.toUtf8(), good);
            continue;
        }
        // A rejected key must not be repaired: lower-casing the upper-case one, or cutting the
        // 65-character one to 64, would give the good key back and fail here.
        EXPECT_NE(key.toUtf8(), good);
        EXPECT_EQ(keyFileContent(), key.toUtf8()); // no line end written
        EXPECT_EQ(keyFileMode(), 0600u);
        EXPECT_EQ(VoiceCalls::loadOrMakeInstallKey(), key); // read back on the next launch
    }
}

TEST_F(InstallKeyTest, NewKeysDifferAndTheProcessKeepsOne) {
    const QString first = VoiceCalls::loadOrMakeInstallKey();
    // With the file gone, the next load has nothing to read and must make a key. Getting the first
    // key again would mean that it was remembered or derived from something fixed.
    QFile::remove(VoiceCalls::keyFilePath());
    EXPECT_NE(VoiceCalls::loadOrMakeInstallKey(), first);
    EXPECT_EQ(VoiceCalls::installKey(), VoiceCalls::installKey());
    // The length is passed explicitly because the data begins with a zero byte. The bytes 00 and
    // 0f show that leading zeros are kept, giving two digits per byte.
    EXPECT_EQ(VoiceCalls::hexString(QByteArrayView("\x00\x0f\xa0\xff", 4)), QStringLiteral("000fa0ff"));
}

TEST_F(InstallKeyTest, AKeyThatCannotBeSavedStillServesAndIsLoggedWithoutTheKey) {
    // The subfolder makes the key's path a folder that isn't empty, so it can neither be opened
    // for writing nor be replaced by a plain file.
    QDir().mkpath(VoiceCalls::keyFilePath() + QStringLiteral("/blocked")); // a folder where the file goes
    Platform::MemorySink log;
    const QString key = VoiceCalls::loadOrMakeInstallKey();
    EXPECT_TRUE(VoiceCalls::isInstallKey(key));
    EXPECT_TRUE(log.contains(QStringLiteral("Couldn't save the install key")));
    EXPECT_FALSE(log.contains(key));
}

// The backend stand-in on loopback, its address given to the client through the information key.
class VoiceCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.listen());
        address.emplace("TAVRIN_BACKEND_URL", backend.baseUrl().toString().toUtf8());
    }
    MakerBackendStandIn backend;
    // Filled in during set-up because its value is the URL of the listening backend. Being
    // declared after the backend, it is destroyed before it.
    std::optional<ScopedEnv> address;
};

TEST_F(VoiceCallsTest, AnUnknownKeyIsRegisteredAndTheStartSentOnceMore) {
    const auto started = awaitTask(VoiceCalls::start());
    EXPECT_EQ(started.token, QStringLiteral("call-token"));
    EXPECT_EQ(started.conversationID, QStringLiteral("conv-1"));

    const auto& requests = backend.server().requests();
    // Stops the test here when the count is wrong, since the loop below indexes three requests.
    ASSERT_EQ(requests.size(), 3);
    const QByteArray bearer = "Bearer " + VoiceCalls::installKey().toUtf8();
    const struct {
        const char* path;
        // Registration carries the key in its body and no authorization header; the missing header
        // compares equal to the empty value.
        QByteArray authorization;
        QJsonObject body;
    } expected[] = {
        {"/v1/app/voice-session", bearer, {}},
        {"/v1/app/register", {}, {{QStringLiteral("key"), VoiceCalls::installKey()}}},
        {"/v1/app/voice-session", bearer, {}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, QLatin1String(expected[i].path));
        EXPECT_EQ(requests[i].header("authorization"), expected[i].authorization);
        EXPECT_EQ(requests[i].header("content-type"), "application/json");
        EXPECT_EQ(jsonOf(requests[i].body), expected[i].body);
    }
    // The parsed comparison above would also accept an empty or broken body, so the first start's
    // raw bytes are checked too.
    EXPECT_EQ(requests[0].body, "{}");

    // Known now: the next start is one request.
    awaitTask(VoiceCalls::start());
    EXPECT_EQ(backend.server().requests().size(), 4);
}

TEST_F(VoiceCallsTest, RefusalTextsFollowTheReply) {
    const auto json = [](const char* body, int status) { return HttpReply::json(QByteArray(body), status); };
    const struct {
        const char* name;
        std::optional<HttpReply> registration; // the registration's reply, when not the stand-in's own
        std::optional<HttpReply> start;        // the start's reply after the key check, when refused
        QString expected;
    } cases[] = {
        {"503 with an error text", std::nullopt, json(R"({"error":"Calls are paused \u2014 sorry."})", 503),
         QStringLiteral("Calls are paused — sorry.")},
        {"500 without a text", std::nullopt, json(R"({"detail":"x"})", 500),
         QStringLiteral("Couldn't start a call (500). Try again in a minute.")},
        {"502 that is not JSON", std::nullopt, HttpReply::text("<html>bad gateway</html>", 502),
         QStringLiteral("Couldn't start a call (502). Try again in a minute.")},
        {"200 without a token", std::nullopt, json(R"({"conversation_id":"c"})", 200),
         QStringLiteral("Couldn't start a call (200). Try again in a minute.")},
        {"200 with a token that is no string", std::nullopt, json(R"({"conversation_token":7})", 200),
         QStringLiteral("Couldn't start a call (200). Try again in a minute.")},
        {"200 with an error but no token", std::nullopt, json(R"({"error":"Out of minutes."})", 200),
         QStringLiteral("Out of minutes.")},
        {"an error that is no string", std::nullopt, json(R"({"error":{"text":"x"}})", 429),
         QStringLiteral("Couldn't start a call (429). Try again in a minute.")},
        {"registration fails", json("{}", 500), std::nullopt,
         QStringLiteral("Couldn't start a call (500). Try again in a minute.")},
        {"registration fails with a text", json(R"({"error":"Registration is closed."})", 403), std::nullopt,
         QStringLiteral("Registration is closed.")},
        {"a second 401 after registering", std::nullopt, json(R"({"error":"Still unknown."})", 401),
         QStringLiteral("Still unknown.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakerBackendStandIn fresh; // a backend that has not seen the key yet
        ASSERT_TRUE(fresh.listen());
        // Overrides the fixture's address for this pass. Without a new backend each time, a key
        // registered in one case would already be known in the next, and the request counts would
        // no longer hold.
        ScopedEnv pointHere("TAVRIN_BACKEND_URL", fresh.baseUrl().toString().toUtf8());
        if (c.registration)
            fresh.refuseNextRegistration(*c.registration);
        if (c.start)
            fresh.refuseNextStart(*c.start);
        // A refused registration ends the attempt after two requests, the start and the
        // registration. A refused start is the third, because the reply set above is used after
        // the registration.
        EXPECT_EQ(startRefusal(), c.expected);
        // Never more than the start, one registration and one retry.
        EXPECT_EQ(fresh.server().requests().size(), c.registration ? 2 : 3);
    }
}

// The conversation id is optional in a reply: leaving it out gives an empty optional, not a
// refusal as a missing token does.
TEST_F(VoiceCallsTest, AStartWithoutConversationIdGivesTheTokenAlone) {
    backend.setGivesConversationIds(false);
    backend.setCallToken(QStringLiteral("tok"));
    const auto started = awaitTask(VoiceCalls::start());
    EXPECT_EQ(started.token, QStringLiteral("tok"));
    EXPECT_FALSE(started.conversationID.has_value());
}

// Without a usable address the refusal names what is wrong and the setting to change, and nothing is
// sent; only a real network failure sends the user to check the connection.
TEST_F(VoiceCallsTest, NoBackendAddressNamesTheSettingAndARealFailureTheConnection) {
    const QString setIt = QStringLiteral(" Set BackendURL in Tavrin's Info.json, or the TAVRIN_BACKEND_URL "
                                         "environment variable, to the hosted service's https address.");
    const struct {
        const char* name;
        QByteArray address;
        QString refusal;
    } cases[] = {
        {"unset", QByteArray(),
         QStringLiteral("Calls aren't set up: Tavrin has no address for its call service.") + setIt},
        {"the placeholder", QByteArray("https://api.tavrin.example/"),
         QStringLiteral("Calls aren't set up: the call service's address is still the example placeholder.") +
             setIt},
        {"not https", QByteArray("http://backend.tavrin.app/"),
         QStringLiteral("Calls aren't set up: the call service's address is not an https address.") + setIt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv address("TAVRIN_BACKEND_URL", c.address);
        EXPECT_EQ(startRefusal(), c.refusal);
        // Unlike a start, which throws its refusal, a plain post without a usable address reports
        // status 0.
        EXPECT_EQ(awaitTask(VoiceCalls::post(QStringLiteral("v1/app/voice-session/end"), {})).status, 0);
    }
    EXPECT_EQ(VoiceCalls::unconfiguredText(), std::nullopt) << "the stand-in's address is set";
    // Neither the starts nor the posts above fell back to the fixture's backend.
    EXPECT_TRUE(backend.server().requests().isEmpty());

    auto closed = std::make_optional<MakerBackendStandIn>();
    ASSERT_TRUE(closed->listen());
    // Listening first yields a real port, and the URL is copied out before the server goes, so the
    // connection then fails at the network and not in the address check.
    const QByteArray gone = closed->baseUrl().toString().toUtf8();
    closed.reset(); // nobody listens there any more
    ScopedEnv refused("TAVRIN_BACKEND_URL", gone);
    EXPECT_EQ(startRefusal(), kCouldntReach);
}

TEST_F(VoiceCallsTest, ASilentBackendIsNoReplyAfterTwentySeconds) {
    Platform::ManualClock clock;
    // Set before the start, so that the request's time limit is counted on the manual clock.
    Platform::Clock::setShared(&clock);
    // With the key known, the start that is held is the first request, and no registration comes
    // before it.
    backend.knowKey(VoiceCalls::installKey());
    backend.refuseNextStart(HttpReply{.hold = true});
    const TaskProbe<VoiceCalls::Started> start(VoiceCalls::start());
    ASSERT_TRUE(backend.server().waitForRequests(1));
    // 19.9 seconds must not end the request, and the further 0.1 below brings it to exactly 20.
    // The short real wait in between runs the event loop, so a limit that fired too early would
    // show.
    clock.advanceSeconds(19.9);
    QTest::qWait(20); // a reply could not have come: the stand-in holds it
    EXPECT_FALSE(start.done());
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(waitUntil([&] { return start.done(); }, 5000));
    ASSERT_TRUE(start.error<VoiceCalls::Refused>().has_value());
    EXPECT_EQ(start.error<VoiceCalls::Refused>()->message(), kCouldntReach);
    // The request given up on is closed, not left open on the backend.
    EXPECT_TRUE(waitUntil([&] { return backend.server().connectionCount() == 0; }, 5000));
    Platform::Clock::setShared(nullptr);
}

TEST_F(VoiceCallsTest, PostAddsTheKeyAndTheEndReportCarriesTheConversationId) {
    Platform::MemorySink log;
    const auto reply =
        awaitTask(VoiceCalls::post(QStringLiteral("v1/app/voice-session/end"),
                                   QJsonObject{{QStringLiteral("conversation_id"), QStringLiteral("c-9")}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(backend.endedConversations(), QStringList{QStringLiteral("c-9")});
    EXPECT_EQ(backend.ends().constLast().body, R"({"conversation_id":"c-9"})");
    EXPECT_FALSE(log.contains(VoiceCalls::installKey()));
}

// The install key and memory tokens travel only to the service's own origin: a redirect elsewhere (here
// another port of this machine) is not followed, one on the same origin is.
TEST(ServiceRequest, FollowsRedirectsWithinItsOwnOriginOnly) {
    tavrin::testing::LoopbackHttpServer service;
    tavrin::testing::LoopbackHttpServer elsewhere;
    ASSERT_TRUE(service.listen());
    ASSERT_TRUE(elsewhere.listen());
    // Would answer 200 if it were reached, so a followed redirect shows both in the status and in
    // this server's request list.
    elsewhere.route("POST", u"/v1/session", HttpReply::json(R"({"token":"stolen"})"));
    service.route("POST", u"/v1/session", HttpReply::json(R"({"token":"t"})"));
    // Status 307 keeps the method and body, so a client that follows it sends a POST again and
    // matches the POST routes.
    service.route(
        "POST", u"/away",
        HttpReply{.status = 307, .headers = {{"Location", elsewhere.url(u"/v1/session").toEncoded()}}});
    service.route(
        "POST", u"/moved",
        HttpReply{.status = 307, .headers = {{"Location", service.url(u"/v1/session").toEncoded()}}});
    const auto post = [&](QAnyStringView path) {
        QNetworkRequest request(service.url(path));
        request.setRawHeader("Authorization", "Bearer secret");
        return awaitTask(
            postToService(request, QByteArray("{}"), std::chrono::seconds(5), Platform::Clock::shared()));
    };

    const ServiceReply away = post(u"/away");
    // The redirect that isn't followed is handed back as the reply itself.
    EXPECT_EQ(away.status, 307);
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the key went to another origin";

    const ServiceReply moved = post(u"/moved");
    EXPECT_EQ(moved.status, 200);
    // The count of one belongs to the second post. The header check after it shows that the key
    // goes along when the redirect stays on the same origin.
    ASSERT_EQ(service.requests("POST", u"/v1/session").size(), 1);
    EXPECT_EQ(service.requests("POST", u"/v1/session")[0].header("authorization"), "Bearer secret");
}

} // namespace
