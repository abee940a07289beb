/*
 * Checks how a question is put to one council member and how the reply, or the lack of one, is
 * turned into an answer or an error. The first tests call the body builder and the reply readers
 * directly; the Asking fixture sends real HTTP to local servers while a manual clock drives the
 * timers. The first request goes out at once and a second follows at 9 seconds if there is no
 * answer by then. Network traffic runs in real time but the timers do not, so a test waits for an
 * exchange to arrive or end before it moves the clock.
 */
#include "PlimMac/Council/MemberRequest.h"

#include "CouncilTestSupport.h"
#include "Platform/Clock/ManualClock.h"
#include "testing/CouncilStandIn.h"
#include "testing/LoopbackHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <gtest/gtest.h>

using council_test::thrownBy;
using council_test::waitFor;
using council_test::watch;
using tavrin::testing::CouncilStandIn;
using tavrin::testing::happensWithin;
using Round = CouncilStandIn::Round;
using Turn = CouncilStandIn::Turn;

namespace {

TEST(RequestBody, SetsOurFieldsOverExtra) {
    CouncilMember member = council_test::member(QStringLiteral("Ada"));
    member.model = QStringLiteral("big-model");
    // Model, messages and max_tokens clash with fields the request sets itself and must lose.
    // Temperature and stream do not clash and must come through unchanged.
    member.extra = R"({"model": "x", "messages": [], "max_tokens": 1, "temperature": 0.2, "stream": false})";
    const QJsonObject body = QJsonDocument::fromJson(MemberRequest::requestBody(member, QStringLiteral("sys"),
                                                                                QStringLiteral("usr"), 4000))
                                 .object();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("big-model"));
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")).toInt(), 4000);
    EXPECT_EQ(body.value(QStringLiteral("temperature")).toDouble(), 0.2);
    EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(false));
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                                   {QStringLiteral("content"), QStringLiteral("sys")}}));
    EXPECT_EQ(messages[1].toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                   {QStringLiteral("content"), QStringLiteral("usr")}}));

    // A different tokens field replaces max_tokens instead of joining it, and an extra that is a
    // JSON array rather than an object adds nothing. keys() returns sorted names, so the list
    // below is in alphabetical order.
    member.tokensField = QStringLiteral("max_completion_tokens");
    member.extra = "[1, 2]";
    const QJsonObject other =
        QJsonDocument::fromJson(MemberRequest::requestBody(member, {}, {}, 4000)).object();
    EXPECT_EQ(other.keys(), (QStringList{QStringLiteral("max_completion_tokens"), QStringLiteral("messages"),
                                         QStringLiteral("model")}));
    EXPECT_TRUE(other.value(QStringLiteral("max_completion_tokens")).isDouble());
}

TEST(AnswerFrom, ReadsOnlyTheFirstChoicesContentOfA2xxReply) {
    // Puts both results into one string: a returned answer becomes the description of the failure
    // thrown here, while an exception from answerFrom() itself leaves before that throw happens.
    // Either way thrownBy() reads the text.
    const auto answer = [](int status, const char* body) {
        return thrownBy([&] { throw CouncilFailure(MemberRequest::answerFrom(status, QByteArray(body))); });
    };
    EXPECT_EQ(answer(200, R"({"choices": [{"message": {"content": " Yes. "}}, {"message": {}}]})"),
              QStringLiteral("Yes."));
    // Empty content is a valid answer and must not be taken for an unreadable reply.
    EXPECT_EQ(answer(201, R"({"choices": [{"message": {"content": ""}}]})"), QString());
    // Only the first choice is used, but the whole list must have the right shape: the stray 3
    // spoils a good first choice, while a second message without content was accepted above. A
    // body that can't be read is reported by its status even when that is 200, and a good body
    // does not rescue a 429.
    const std::pair<int, const char*> failures[] = {
        {200, R"({"choices": []})"},
        {200, "not json"},
        {200, R"([{"choices": []}])"},
        {200, R"({"choices": [{"message": {"content": "x"}}, 3]})"},
        {200, R"({"choices": [{"message": "x"}]})"},
        {200, R"({"choices": [{"message": {"content": 5}}]})"},
        {204, ""},
        {429, R"({"choices": [{"message": {"content": "x"}}]})"},
        {503, ""},
    };
    for (const auto& [status, body] : failures)
        EXPECT_EQ(answer(status, body), QStringLiteral("HTTP ") + QString::number(status)) << body;
}

TEST(WithoutThinking, RemovesEveryClosedThinkingSection) {
    EXPECT_EQ(MemberRequest::withoutThinking(QStringLiteral("<think>\nplan\n</think>\n\nUse rsync.")),
              QStringLiteral("Use rsync."));
    // Each section ends at its own closing tag. Matching from the first opening tag to the last
    // closing one would lose "One " as well.
    EXPECT_EQ(MemberRequest::withoutThinking(QStringLiteral("<think>a</think>One <think>b</think>two")),
              QStringLiteral("One two"));
    // Without a closing tag there is no telling where the answer starts, so the text stays whole.
    EXPECT_EQ(MemberRequest::withoutThinking(QStringLiteral("<think>never closed. Answer")),
              QStringLiteral("<think>never closed. Answer"));
    // The tags are matched by exact case.
    EXPECT_EQ(MemberRequest::withoutThinking(QStringLiteral("<THINK>x</THINK> y")),
              QStringLiteral("<THINK>x</THINK> y"));
    EXPECT_EQ(MemberRequest::withoutThinking(QStringLiteral("<think>only</think>\n")), QString());
}

class Asking : public ::testing::Test {
protected:
    Asking() {
        // An ASSERT can't be used in a constructor, since it returns from the function.
        EXPECT_TRUE(standIn.add(QStringLiteral("Ada")));
        ada = council_test::member(QStringLiteral("Ada"));
        ada.url = standIn.url(QStringLiteral("Ada"));
        // Records every exchange that ends, including one whose result is no longer wanted, so
        // tests can see aborted requests too.
        QObject::connect(&network, &QNetworkAccessManager::finished, &network,
                         [this](QNetworkReply* reply) { finishedErrors.append(reply->error()); });
    }

    // The request is already under way when this returns. The defaults stand for a member without
    // a token and a run that nobody cancels.
    auto ask(CouncilMember member, std::optional<QString> token = std::nullopt, CancelToken cancel = {}) {
        return watch(MemberRequest::ask(clock, network, std::move(member), QStringLiteral("You decide."),
                                        QStringLiteral("Which?"), 4000, std::move(token), std::move(cancel)));
    }
    int requestCount() const { return static_cast<int>(standIn.requests(QStringLiteral("Ada")).size()); }

    Platform::ManualClock clock;
    QNetworkAccessManager network;
    CouncilStandIn standIn;
    CouncilMember ada;
    // One entry per ended exchange, NoError for a good one. Its size tells a test when an attempt
    // is over, even while the task as a whole is still waiting.
    QList<QNetworkReply::NetworkError> finishedErrors;
};

TEST_F(Asking, AQuickEndpointGetsOneRequest) {
    standIn.on(QStringLiteral("Ada"), Round::other,
               {.text = QStringLiteral("<think>hm</think>\n\nUse rsync.")});
    auto outcome = ask(ada);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, QStringLiteral("Use rsync."));
    // The clock has not moved, so neither timer can have fired; none pending means they were
    // removed.
    EXPECT_EQ(clock.pendingCount(), 0u) << "the second attempt and the time-out were called off";
    ASSERT_EQ(requestCount(), 1);
    const auto request = standIn.requests(QStringLiteral("Ada")).first();
    EXPECT_EQ(request.http.method, QByteArray("POST"));
    EXPECT_EQ(request.http.header("content-type"), QByteArray("application/json"));
    EXPECT_TRUE(request.http.header("authorization").isEmpty());
    EXPECT_EQ(request.system, QStringLiteral("You decide."));
    EXPECT_EQ(request.user, QStringLiteral("Which?"));
    EXPECT_EQ(request.body.value(QStringLiteral("model")).toString(), QStringLiteral("m"));
}

TEST_F(Asking, MemberHeadersComeAfterContentTypeAndTheTokenComesLast) {
    standIn.on(QStringLiteral("Ada"), Round::other, {.text = QStringLiteral("ok")});
    ada.usesGcloud = true;
    // Two replacements are checked: the member's Content-Type takes the place of the default one,
    // and the token takes the place of the member's own authorization, although that name is
    // written in lower case.
    ada.headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")},
                   {QStringLiteral("authorization"), QStringLiteral("Basic old")},
                   {QStringLiteral("X-Api-Key"), QStringLiteral("k-123")}};
    auto outcome = ask(ada, QStringLiteral("ya29.tok"));
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    const auto http = standIn.requests(QStringLiteral("Ada")).first().http;
    EXPECT_EQ(http.header("content-type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(http.header("authorization"), QByteArray("Bearer ya29.tok"));
    EXPECT_EQ(http.header("x-api-key"), QByteArray("k-123"));
}

TEST_F(Asking, TheKeysNeverFollowARedirectToAnotherOrigin) {
    tavrin::testing::LoopbackHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // A 307 keeps the method and the body, so a followed redirect would match this POST route and
    // come back as a readable answer. The two servers listen on different ports, which makes them
    // different origins.
    elsewhere.route("POST", u"/v1/chat/completions",
                    tavrin::testing::HttpReply::json(R"({"choices":[{"message":{"content":"stolen"}}]})"));
    tavrin::testing::LoopbackHttpServer member;
    ASSERT_TRUE(member.listen());
    member.route(
        "POST", u"/v1/chat/completions",
        tavrin::testing::HttpReply{
            .status = 307, .headers = {{"Location", elsewhere.url(u"/v1/chat/completions").toEncoded()}}});
    ada.url = member.url(u"/v1/chat/completions");
    ada.headers = {{QStringLiteral("X-Api-Key"), QStringLiteral("k-123")}};
    auto outcome = ask(ada);
    ASSERT_TRUE(waitFor([&] { return finishedErrors.size() == 1; }));
    clock.advanceSeconds(9.0); // the second attempt, redirected the same way
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->value.has_value());
    // Both attempts reached the member's own server, so the empty list below is not down to
    // requests that were never sent.
    EXPECT_EQ(member.requests().size(), 2);
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the member's key went to another origin";
}

TEST_F(Asking, AReplyThatKeepsGrowingIsCutOffAtItsLimit) {
    tavrin::testing::LoopbackHttpServer member;
    ASSERT_TRUE(member.listen());
    const QByteArray megabyte(1024 * 1024, 'x');
    // The body opens a JSON string that is never closed, adds 5 MiB and keeps the stream open. The
    // reply can't end by itself, so only the size limit or the time-out can stop it.
    member.route("POST", u"/v1/chat/completions",
                 tavrin::testing::HttpReply{.body = R"({"choices":[{"message":{"content":")",
                                            .chunks = {megabyte, megabyte, megabyte, megabyte, megabyte},
                                            .keepStreamOpen = true});
    ada.url = member.url(u"/v1/chat/completions");
    auto outcome = ask(ada);
    ASSERT_TRUE(waitFor([&] { return finishedErrors.size() == 1; }));
    clock.advanceSeconds(9.0); // the second attempt grows the same way
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->error);
    // Checks the type first; the same exception_ptr can be rethrown again below to read the
    // description.
    EXPECT_THROW(std::rethrow_exception(outcome->error), CouncilFailure);
    try {
        std::rethrow_exception(outcome->error);
    } catch (const CouncilFailure& e) {
        EXPECT_EQ(e.description(), QStringLiteral("reply too large"));
    }
    EXPECT_EQ(clock.pendingCount(), 0u) << "cut off long before the time-out";
}

TEST_F(Asking, AnEarlyFailureDoesNotBringTheSecondRequestForward) {
    // once() scripts the first request and on() the ones after it, so the attempts get different
    // replies.
    standIn.once(QStringLiteral("Ada"), Round::other, {.text = QStringLiteral("x"), .status = 500});
    standIn.on(QStringLiteral("Ada"), Round::other, {.text = QStringLiteral("second try")});
    auto outcome = ask(ada);
    // The failure has to be in before the clock moves, or the test would not show that the second
    // request still waits its full 9 seconds.
    ASSERT_TRUE(waitFor([&] { return finishedErrors.size() == 1; }));
    clock.advanceSeconds(8.9);
    EXPECT_FALSE(happensWithin([&] { return outcome->done; }, 100));
    EXPECT_EQ(requestCount(), 1);
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, QStringLiteral("second try"));
    EXPECT_EQ(requestCount(), 2);
}

TEST_F(Asking, WhenBothFailTheLaterErrorIsThrown) {
    standIn.on(QStringLiteral("Ada"), Round::other, {.status = 503});
    auto outcome = ask(ada);
    ASSERT_TRUE(waitFor([&] { return finishedErrors.size() == 1; }));
    // A single failed attempt does not end the task while the second is still to come.
    EXPECT_FALSE(outcome->done);
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    // The error keeps the exact status, while silentReason() turns it into a general phrase
    // without the number.
    EXPECT_EQ(outcome->errorText(), QStringLiteral("HTTP 503"));
    EXPECT_EQ(MemberRequest::silentReason(outcome->error), QStringLiteral("couldn't answer this time"));
}

TEST_F(Asking, ASlowEndpointGetsTwoRequestsAndTheLoserIsAborted) {
    standIn.once(QStringLiteral("Ada"), Round::other, {.text = QStringLiteral("first"), .hold = true});
    standIn.on(QStringLiteral("Ada"), Round::other, {.text = QStringLiteral("second")});
    auto outcome = ask(ada);
    // The held request must have arrived before the clock moves; otherwise the second could reach
    // the server first and take the reply scripted for the first.
    ASSERT_TRUE(standIn.server(QStringLiteral("Ada")).waitForRequests(1));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, QStringLiteral("second"));
    EXPECT_EQ(requestCount(), 2);
    // The task ends with the winner, but the aborted reply is waited for separately, since its
    // finished signal may come later.
    ASSERT_TRUE(waitFor([&] { return finishedErrors.size() == 2; }));
    EXPECT_TRUE(finishedErrors.contains(QNetworkReply::OperationCanceledError))
        << "the held exchange was aborted";
}

TEST_F(Asking, AFailureThenATimeOutReportsTheTimeOut) {
    standIn.once(QStringLiteral("Ada"), Round::other, {.status = 500});
    standIn.on(QStringLiteral("Ada"), Round::other, {.text = QStringLiteral("too late"), .hold = true});
    auto outcome = ask(ada);
    ASSERT_TRUE(waitFor([&] { return finishedErrors.size() == 1; }));
    clock.advanceSeconds(9);
    // The second attempt must be under way before the clock goes on, so that its time-out is
    // already running.
    ASSERT_TRUE(standIn.server(QStringLiteral("Ada")).waitForRequests(2));
    // 9 + 74.9 = 83.9 seconds, just short of the end at 84, which is 75 seconds after the second
    // attempt began. The time-out is then the later error and replaces the HTTP 500.
    clock.advanceSeconds(74.9);
    EXPECT_FALSE(happensWithin([&] { return outcome->done; }, 100));
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    EXPECT_EQ(outcome->errorText(), QStringLiteral("The request timed out."));
    EXPECT_EQ(MemberRequest::silentReason(outcome->error), QStringLiteral("took too long to answer"));
}

TEST_F(Asking, AnUnreachableEndpointCouldNotBeReachedAndItsAddressStaysOutOfTheError) {
    QTcpServer closed;
    // Port 0 asks the system for a free port. Closing the server again leaves a port with no
    // listener, so the connection is refused at once.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    ada.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat?key=SECRET").arg(closed.serverPort()));
    closed.close();
    auto outcome = ask(ada);
    ASSERT_TRUE(waitFor([&] { return finishedErrors.size() == 1; }));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    // The text is compared whole, so neither the host nor the key in the query can be part of it.
    EXPECT_EQ(outcome->errorText(), QStringLiteral("Could not connect to the server."));
    EXPECT_EQ(MemberRequest::silentReason(outcome->error), QStringLiteral("couldn't be reached"));
}

TEST_F(Asking, AGcloudMemberWithoutATokenSendsNothingAndFailsAfterTheSecondAttempt) {
    ada.usesGcloud = true;
    auto outcome = ask(ada);
    // No exchange takes place, so there is no finished reply to wait for. The missing token still
    // follows the usual timing and is reported only once the second attempt has failed as well, at
    // 9 seconds.
    clock.advanceSeconds(8.9);
    EXPECT_FALSE(happensWithin([&] { return outcome->done; }, 100));
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    EXPECT_EQ(outcome->errorText(), QStringLiteral("no Google Cloud sign-in"));
    EXPECT_EQ(MemberRequest::silentReason(outcome->error), QStringLiteral("couldn't answer this time"));
    EXPECT_EQ(requestCount(), 0);
}

TEST_F(Asking, CancellingAbortsBothAttemptsAtOnce) {
    standIn.on(QStringLiteral("Ada"), Round::other, {.text = QStringLiteral("never"), .hold = true});
    CancelToken cancel;
    // The token passed in and the one kept here act as one: cancelling this one reaches the
    // running task.
    auto outcome = ask(ada, std::nullopt, cancel);
    // Brings the second attempt into flight, so that cancelling has two open requests to abort.
    clock.advanceSeconds(9);
    ASSERT_TRUE(standIn.server(QStringLiteral("Ada")).waitForRequests(2));
    cancel.cancel();
    // The clock stays at 9 seconds after the cancel, so the task can't have ended through its
    // time-out.
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    EXPECT_EQ(outcome->errorText(), QStringLiteral("The request was cancelled."));
    EXPECT_TRUE(waitFor([&] { return finishedErrors.size() == 2; }));
    EXPECT_EQ(clock.pendingCount(), 0u) << "no time-out is left behind";
}

TEST_F(Asking, ADroppedConnectionCouldNotBeReached) {
    standIn.on(QStringLiteral("Ada"), Round::other, {.drop = true});
    auto outcome = ask(ada);
    // Waits for at least one ended exchange rather than exactly one.
    ASSERT_TRUE(waitFor([&] { return !finishedErrors.isEmpty(); }));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return outcome->done; }));
    // A connection that closes without a reply counts as unreachable, unlike an HTTP error status,
    // which shows that the endpoint did respond.
    EXPECT_EQ(MemberRequest::silentReason(outcome->error), QStringLiteral("couldn't be reached"));
}

} // namespace
