#include "PlimMac/Council/Council.h"

#include "CouncilTestSupport.h"
#include "Platform/Clock/ManualClock.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Council/CouncilRequests.h"
#include "PlimMac/Council/GcloudToken.h"
#include "testing/CouncilStandIn.h"
#include "testing/FakeGcloud.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using council_test::waitFor;
using council_test::watch;
using council_test::writeCouncilFile;
using tavrin::testing::CouncilStandIn;
using tavrin::testing::FakeGcloud;
using tavrin::testing::happensWithin;
using Round = CouncilStandIn::Round;
using Turn = CouncilStandIn::Turn;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

CouncilEvent convened(const char* question, const QStringList& voices) {
    return {CouncilEvent::Convened{s(question), voices}};
}
CouncilEvent answered(const char* voice, const char* text) {
    return {CouncilEvent::Answered{s(voice), s(text)}};
}
CouncilEvent silent(const char* voice, const char* reason) {
    return {CouncilEvent::Silent{s(voice), s(reason)}};
}
CouncilEvent ranked(const char* voice, const char* best, const char* note) {
    return {CouncilEvent::Ranked{s(voice), s(best), s(note)}};
}
CouncilEvent chose(const char* winner, const QList<CouncilStanding>& standings) {
    return {CouncilEvent::Chose{s(winner), standings}};
}
CouncilEvent finalEvent(const char* voice, const char* text) {
    return {CouncilEvent::Final{s(voice), s(text)}};
}

// A council of stand-in members on a manual clock.
class Convening : public ::testing::Test {
protected:
    Convening() {
        council.onEvent = [this](const CouncilEvent& event) { events.append(event); };
    }

    void seat(const QStringList& names, const std::map<QString, QJsonObject>& extra = {}) {
        for (const QString& name : names)
            ASSERT_TRUE(standIn.add(name));
        writeCouncilFile(standIn.councilJson(extra));
    }
    void answer(const char* member, Turn turn) { standIn.on(s(member), Round::answer, std::move(turn)); }
    void ballot(const char* member, Turn turn) { standIn.on(s(member), Round::ballot, std::move(turn)); }
    void rewrite(const char* member, Turn turn) { standIn.on(s(member), Round::final, std::move(turn)); }
    void release(const char* member) { standIn.release(s(member)); }
    qsizetype requests(const char* member, Round round) const {
        return standIn.requests(s(member), round).size();
    }
    bool waitForRequests(const char* member, Round round, qsizetype count) {
        return waitFor([&] { return requests(member, round) >= count; });
    }
    bool waitForEvents(qsizetype count) {
        return waitFor([&] { return events.size() >= count; });
    }

    Platform::ManualClock clock;
    QNetworkAccessManager network;
    GcloudToken tokens{clock};
    CouncilServices services{&clock, &network, &tokens};
    Council council{services};
    QList<CouncilEvent> events;
    CouncilStandIn standIn;
};

TEST_F(Convening, FourAdvisorsAnswerVoteAndTheWinnerRewrites) {
    Platform::MemorySink log;
    FakeGcloud gcloud(QStringLiteral("token:ya29.council"));
    QJsonObject adaExtra{{QStringLiteral("headers"),
                          QJsonObject{{QStringLiteral("x-api-key"), QStringLiteral("SECRET-HEADER")}}}};
    QJsonObject boExtra{{QStringLiteral("auth"), QStringLiteral("gcloud")}};
    ASSERT_TRUE(standIn.add(QStringLiteral("Ada")));
    adaExtra.insert(QStringLiteral("url"),
                    standIn.url(QStringLiteral("Ada"), QStringLiteral("key=SECRET-QUERY")).toString());
    for (const char* name : {"Bo", "Cy", "Di"})
        ASSERT_TRUE(standIn.add(s(name)));
    writeCouncilFile(
        standIn.councilJson({{QStringLiteral("Ada"), adaExtra}, {QStringLiteral("Bo"), boExtra}}));

    answer("Ada", {.text = s("Keep two copies with rsync to the NAS every night."), .hold = true});
    answer("Bo", {.text = s("<think>\nThey asked about backups.\n</think>\n\nI am ChatGPT. Use restic "
                            "snapshots on the NAS."),
                  .hold = true});
    answer("Cy", {.text = s("As an AI Claude model, I suggest hourly snapshots with Borg."), .hold = true});
    answer("Di", {.text = s("unavailable"), .status = 500});
    ballot("Ada", {.hold = true,
                   .rank = {s("Borg"), s("restic")},
                   .note = s("Answer {Borg} plans hourly snapshots; ({restic}) has no schedule.")});
    ballot("Bo", {.text = s("never sent"), .hold = true});
    ballot("Cy", {.text = s("My ranking:\n"), .hold = true, .rank = {s("rsync"), s("restic")}});
    rewrite(
        "Cy",
        {.text = s("<think>fold in the restore test</think>I'm Codex, and my advice: hourly Borg snapshots "
                   "to the NAS, plus a monthly restore test.")});

    auto verdict = watch(council.convene(s("How should I back up my photos?"), s("He has a NAS at home.")));
    ASSERT_TRUE(waitFor([&] {
        return requests("Ada", Round::answer) == 1 && requests("Bo", Round::answer) == 1 &&
               requests("Cy", Round::answer) == 1 && requests("Di", Round::answer) == 1;
    }));
    ASSERT_EQ(events.size(), 1);

    // Answers arrive Bo, Cy, Ada; Di's second attempt fails at 9 s, which ends the round.
    release("Bo");
    ASSERT_TRUE(waitForEvents(2));
    release("Cy");
    ASSERT_TRUE(waitForEvents(3));
    release("Ada");
    ASSERT_TRUE(waitForEvents(4));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitForEvents(5));

    // Ballots: Cy then Ada vote; Bo never does, and the grace time (10 s from the second vote) ends the
    // round.
    ASSERT_TRUE(waitFor([&] {
        return requests("Ada", Round::ballot) == 1 && requests("Bo", Round::ballot) == 1 &&
               requests("Cy", Round::ballot) == 1;
    }));
    release("Cy");
    ASSERT_TRUE(waitForEvents(6));
    release("Ada");
    ASSERT_TRUE(waitForEvents(7));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitForRequests("Bo", Round::ballot, 2)) << "Bo's hedged second ballot request";
    clock.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return verdict->done; }));

    const QStringList voices{s("Ada"), s("Bo"), s("Cy"), s("Di")};
    const QList<CouncilStanding> standings{{s("Cy"), 1.0}, {s("Ada"), 1.0}, {s("Bo"), 0.0}};
    const QList<CouncilEvent> expected{
        convened("How should I back up my photos?", voices),
        answered("Bo", "I am Bo. Use restic snapshots on the NAS."),
        answered("Cy", "As Cy, I suggest hourly snapshots with Borg."),
        answered("Ada", "Keep two copies with rsync to the NAS every night."),
        silent("Di", "couldn't answer this time"),
        ranked("Cy", "Ada", ""),
        ranked("Ada", "Cy", "Cy's answer plans hourly snapshots; (Bo) has no schedule."),
        silent("Bo", "ran out of time to vote"),
        // Ada and Cy tie on support and first places; Cy's answer arrived first.
        chose("Cy", standings),
        finalEvent("Cy",
                   "I'm Cy, and my advice: hourly Borg snapshots to the NAS, plus a monthly restore test."),
    };
    EXPECT_EQ(events, expected);

    ASSERT_TRUE(verdict->value.has_value()) << verdict->errorText().toStdString();
    const CouncilVerdict expectedVerdict{
        s("Cy"), s("I'm Cy, and my advice: hourly Borg snapshots to the NAS, plus a monthly restore test."),
        standings,
        CouncilVerdict::RunnerUp{s("Ada"), s("Keep two copies with rsync to the NAS every night.")}};
    EXPECT_EQ(*verdict->value, expectedVerdict);
    EXPECT_EQ(
        verdict->value->message(),
        s("[Council] Your council of 3 voices answered. Best answer, from Cy (100% support): I'm Cy, and my "
          "advice: hourly Borg snapshots to the NAS, plus a monthly restore test. The strongest other view, "
          "from Ada: Keep two copies with rsync to the NAS every night."));

    // What went over the wire.
    const QString question =
        s("Question: How should I back up my photos?\n\nWhat the assistant knows that may matter: "
          "He has a NAS at home.");
    const auto adaAnswer = standIn.requests(s("Ada"), Round::answer).first();
    EXPECT_EQ(adaAnswer.user, question);
    EXPECT_EQ(adaAnswer.system, CouncilRequests::answerPrompt());
    EXPECT_EQ(adaAnswer.body.value(QStringLiteral("model")).toString(), s("model-Ada"));
    EXPECT_EQ(adaAnswer.body.value(QStringLiteral("max_tokens")).toInt(), 4000);
    EXPECT_EQ(adaAnswer.http.header("x-api-key"), QByteArray("SECRET-HEADER"));
    EXPECT_TRUE(
        standIn.requests(s("Ada"), Round::ballot).first().user.endsWith(s("\n\nRank all 2 answers (A, B).")));
    for (const auto& request : standIn.requests(s("Bo")))
        EXPECT_EQ(request.http.header("authorization"), QByteArray("Bearer ya29.council"));
    for (const char* name : {"Ada", "Cy", "Di"}) {
        for (const auto& request : standIn.requests(s(name)))
            EXPECT_TRUE(request.http.header("authorization").isEmpty()) << name;
    }
    EXPECT_EQ(gcloud.runCount(), 1) << "one token serves the whole convening";
    EXPECT_EQ(requests("Di", Round::answer), 2);
    EXPECT_EQ(requests("Di", Round::ballot), 0) << "only members that answered vote";
    ASSERT_EQ(requests("Cy", Round::final), 1);
    EXPECT_EQ(
        standIn.requests(s("Cy"), Round::final).first().user,
        question +
            s("\n\nYour answer:\nAs Cy, I suggest hourly snapshots with Borg.\n\nThe other answers:\n"
              "- I am Bo. Use restic snapshots on the NAS.\n- Keep two copies with rsync to the NAS every "
              "night."
              "\n\nThe reviewers' notes:\n- Cy's answer plans hourly snapshots; (Bo) has no schedule."));
    EXPECT_EQ(standIn.requests(s("Cy"), Round::final).first().system, CouncilRequests::finalPrompt());

    EXPECT_TRUE(waitFor([&] { return standIn.connectionCount(s("Bo")) == 0; }))
        << "Bo's ballot requests were aborted when the round ended";
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_FALSE(log.contains(s("SECRET"))) << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(log.contains(s("ya29")));
}

TEST_F(Convening, OneAnswerOfTwoIsTheVerdictWithoutAVote) {
    seat({s("Ada"), s("Bo")});
    answer("Ada", {.text = s("Yes.")});
    answer("Bo", {.status = 502});
    auto verdict = watch(council.convene(s("Now?"), QString()));
    ASSERT_TRUE(waitForEvents(2));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return verdict->done; }));
    const QList<CouncilEvent> expected{convened("Now?", {s("Ada"), s("Bo")}), answered("Ada", "Yes."),
                                       silent("Bo", "couldn't answer this time")};
    EXPECT_EQ(events, expected);
    ASSERT_TRUE(verdict->value.has_value());
    EXPECT_EQ(*verdict->value, (CouncilVerdict{s("Ada"), s("Yes."), {{s("Ada"), 1.0}}, std::nullopt}));
    EXPECT_EQ(standIn.requests(s("Ada")).size(), 1) << "no ballot and no rewrite";
    EXPECT_EQ(standIn.requests(s("Ada")).first().user, s("Question: Now?"));
}

TEST_F(Convening, TwoAnswersTieAtZeroAndTheFirstToArriveWins) {
    seat({s("Ada"), s("Bo")});
    answer("Ada", {.text = s("Use rsync."), .hold = true});
    answer("Bo", {.text = s("Use tar."), .hold = true});
    ballot("Ada", {.rank = {s("tar")}, .note = s("Answer {tar} is simple.")});
    ballot("Bo", {.rank = {s("rsync")}});
    rewrite("Bo", {.text = s(" \n\t ")});
    auto verdict = watch(council.convene(s("Backup?"), QString()));
    ASSERT_TRUE(waitFor([&] { return requests("Ada", Round::answer) + requests("Bo", Round::answer) == 2; }));
    release("Bo");
    ASSERT_TRUE(waitForEvents(2));
    release("Ada");
    ASSERT_TRUE(waitFor([&] { return verdict->done; }));
    ASSERT_TRUE(verdict->value.has_value()) << verdict->errorText().toStdString();

    ASSERT_EQ(events.size(), 7);
    EXPECT_EQ(events[3].value.index(), events[4].value.index()) << "two ballots, in arrival order";
    EXPECT_EQ(events[5], chose("Bo", {{s("Bo"), 0.0}, {s("Ada"), 0.0}}));
    EXPECT_EQ(events[6], finalEvent("Bo", "Use tar.")) << "an empty rewrite leaves the winner's own answer";
    EXPECT_TRUE(events.contains(ranked("Ada", "Bo", "Bo's answer is simple.")));
    EXPECT_TRUE(events.contains(ranked("Bo", "Ada", "")));
    EXPECT_EQ(standIn.requests(s("Ada"), Round::ballot).first().user,
              s("Question: Backup?\n\nAnswer A:\nUse tar.\n\nRank all 1 answers (A)."));
    EXPECT_EQ(verdict->value->runnerUp, (CouncilVerdict::RunnerUp{s("Ada"), s("Use rsync.")}));
    EXPECT_TRUE(
        verdict->value->message().contains(s("from Bo (0% support): Use tar. The strongest other view")));
}

TEST_F(Convening, UnreadableBallotsLeaveEveryoneAtZeroAndALateRewriteLeavesTheOwnAnswer) {
    seat({s("Ada"), s("Bo"), s("Cy")});
    answer("Ada", {.text = s("A-answer"), .hold = true});
    answer("Bo", {.text = s("B-answer"), .hold = true});
    answer("Cy", {.text = s("C-answer"), .hold = true});
    for (const char* name : {"Ada", "Bo", "Cy"})
        ballot(name, {.text = s("I like them all.")});
    rewrite("Cy", {.text = s("too late"), .hold = true});
    auto verdict = watch(council.convene(s("Q"), QString()));
    ASSERT_TRUE(waitFor([&] {
        return requests("Ada", Round::answer) + requests("Bo", Round::answer) +
                   requests("Cy", Round::answer) ==
               3;
    }));
    for (const char* name : {"Cy", "Ada", "Bo"}) {
        release(name);
        ASSERT_TRUE(waitFor([&] {
            return events.last().as<CouncilEvent::Answered>() &&
                   events.last().as<CouncilEvent::Answered>()->voice == s(name);
        }));
    }
    ASSERT_TRUE(waitForEvents(7)) << "three silent voters";
    for (qsizetype i = 4; i < 7; ++i)
        EXPECT_EQ(events[i].as<CouncilEvent::Silent>()->reason, s("didn't get a vote in"));
    ASSERT_TRUE(waitForEvents(8));
    EXPECT_EQ(events[7], chose("Cy", {{s("Cy"), 0.0}, {s("Ada"), 0.0}, {s("Bo"), 0.0}}));
    ASSERT_TRUE(waitForRequests("Cy", Round::final, 1));
    clock.advanceSeconds(44);
    EXPECT_FALSE(happensWithin([&] { return verdict->done; }, 100));
    clock.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return verdict->done; }));
    EXPECT_EQ(events.last(), finalEvent("Cy", "C-answer"));
    EXPECT_EQ(verdict->value->answer, s("C-answer"));
    EXPECT_EQ(verdict->value->runnerUp, (CouncilVerdict::RunnerUp{s("Ada"), s("A-answer")}));
}

TEST_F(Convening, AnAnswerAfterTheDeadlineIsSilentOnceAndNeverAnswered) {
    seat({s("Ada"), s("Bo"), s("Cy")});
    answer("Ada", {.text = s("Now.")});
    answer("Bo", {.text = s("Later."), .hold = true});
    answer("Cy", {.status = 500});
    auto verdict = watch(council.convene(s("When?"), QString()));
    ASSERT_TRUE(waitForEvents(2));
    clock.advanceSeconds(9); // Cy's second attempt fails too; Bo is the one left: grace until 21 s
    ASSERT_TRUE(waitForEvents(3));
    clock.advanceSeconds(11.9);
    EXPECT_FALSE(happensWithin([&] { return verdict->done; }, 100));
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(waitFor([&] { return verdict->done; }));
    release("Bo");
    QTest::qWait(50); // a short look: Bo's late answer changes nothing
    const QList<CouncilEvent> expected{convened("When?", {s("Ada"), s("Bo"), s("Cy")}),
                                       answered("Ada", "Now."), silent("Cy", "couldn't answer this time"),
                                       silent("Bo", "took too long to answer")};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(verdict->value->winner, s("Ada")) << "one answer of three is still a verdict";
}

TEST_F(Convening, AGcloudMemberWithoutATokenFallsSilentWithoutSendingAnything) {
    FakeGcloud gcloud(QStringLiteral("fail"));
    seat({s("Ada"), s("Bo")}, {{s("Bo"), QJsonObject{{QStringLiteral("auth"), QStringLiteral("gcloud")}}}});
    answer("Ada", {.text = s("Fine.")});
    auto verdict = watch(council.convene(s("Q"), QString()));
    ASSERT_TRUE(waitForEvents(2));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return verdict->done; }));
    EXPECT_EQ(events.last(), silent("Bo", "couldn't answer this time"));
    EXPECT_TRUE(standIn.requests(s("Bo")).isEmpty());
    EXPECT_EQ(gcloud.runCount(), 1);
}

TEST_F(Convening, FailsWithoutEnoughMembersOrAnswers) {
    QFile::remove(CouncilMembers::configPath());
    auto missing = watch(council.convene(s("Q"), QString()));
    ASSERT_TRUE(waitFor([&] { return missing->done; }));
    EXPECT_EQ(missing->errorText(),
              s("The council isn't set up on this computer yet (no council.json in Tavrin's "
                "data folder, ~/.local/share/Tavrin)."));

    seat({s("Ada")});
    auto alone = watch(council.convene(s("Q"), QString()));
    ASSERT_TRUE(waitFor([&] { return alone->done; }));
    EXPECT_EQ(alone->errorText(), s("The council needs at least two members in council.json."));
    EXPECT_TRUE(events.isEmpty());

    ASSERT_TRUE(standIn.add(s("Bo")));
    writeCouncilFile(standIn.councilJson());
    answer("Ada", {.text = s("<think>nothing</think>")});
    answer("Bo", {.status = 404});
    auto nobody = watch(council.convene(s("Q"), QString()));
    ASSERT_TRUE(waitForEvents(2));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return nobody->done; }));
    EXPECT_EQ(nobody->errorText(), s("No one in the council could answer just now."));
    const QList<CouncilEvent> expected{convened("Q", {s("Ada"), s("Bo")}),
                                       silent("Ada", "had nothing to add"),
                                       silent("Bo", "couldn't answer this time")};
    EXPECT_EQ(events, expected);
}

// Closing the council ends the requests still out, so the convening ends without waiting for its
// deadline, on what it has, and tells nobody.
TEST_F(Convening, ACouncilClosedMidwayEndsAtOnceAndQuietly) {
    seat({s("Ada"), s("Bo")});
    answer("Ada", {.text = s("A")});
    answer("Bo", {.text = s("B"), .hold = true});
    auto owned = std::make_unique<Council>(services);
    int heard = 0;
    owned->onEvent = [&](const CouncilEvent&) { ++heard; };
    auto verdict = watch(owned->convene(s("Q"), QString()));
    ASSERT_TRUE(waitFor([&] { return heard == 2; }));
    owned.reset();
    ASSERT_TRUE(waitFor([&] { return verdict->done; }));
    EXPECT_TRUE(waitFor([&] { return standIn.connectionCount(s("Bo")) == 0; })) << "Bo's request was aborted";
    EXPECT_EQ(heard, 2) << "Bo's silence came after the council closed";
    ASSERT_TRUE(verdict->value.has_value());
    EXPECT_EQ(verdict->value->winner, s("Ada"));
}

class AskingFirst : public Convening {
protected:
    auto askFirst(QStringList preferring, QStringList excluding = {}) {
        return watch(Council::askFirst(std::move(preferring), std::move(excluding), s("You plan."),
                                       s("Draft a plan."), services));
    }
    // Members in the order their first request arrived.
    QStringList askedOrder() const {
        QStringList order;
        for (const auto& request : asked)
            order.append(request);
        return order;
    }
    void trackOrder(const QStringList& names) {
        for (const QString& name : names) {
            QObject::connect(&standIn.server(name), &tavrin::testing::LoopbackHttpServer::requestReceived,
                             &standIn, [this, name] {
                                 if (asked.isEmpty() || asked.last() != name)
                                     asked.append(name);
                             });
        }
    }
    QStringList asked;
};

TEST_F(AskingFirst, AsksThePreferredFirstThenTheRestInFileOrder) {
    seat({s("Ada"), s("Bo"), s("Cy")});
    trackOrder({s("Ada"), s("Bo"), s("Cy")});
    standIn.on(s("Cy"), Round::other, {.status = 500});
    standIn.on(s("Ada"), Round::other, {.text = s("As an AI Claude model, start with step one.\nThen two.")});
    auto result = askFirst({s("Cy")});
    ASSERT_TRUE(waitFor([&] { return standIn.requests(s("Cy")).size() == 1; }));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return result->done; }));
    ASSERT_TRUE(result->value.has_value()) << result->errorText().toStdString();
    EXPECT_EQ(*result->value, std::pair(s("Ada"), s("As Ada, start with step one.\nThen two.")));
    EXPECT_EQ(asked, (QStringList{s("Cy"), s("Ada")}));
    EXPECT_TRUE(standIn.requests(s("Bo")).isEmpty());
    EXPECT_EQ(standIn.requests(s("Ada")).first().system, s("You plan."));
    EXPECT_EQ(standIn.requests(s("Ada")).first().user, s("Draft a plan."));
}

TEST_F(AskingFirst, ExclusionWinsAndUnknownNamesAreIgnored) {
    seat({s("Ada"), s("Bo"), s("Cy")});
    trackOrder({s("Ada"), s("Bo"), s("Cy")});
    for (const char* name : {"Ada", "Bo", "Cy"})
        standIn.on(s(name), Round::other, {.text = s(name)});
    auto excluded = askFirst({s("Bo"), s("Nobody"), s("Cy")}, {s("Bo")});
    ASSERT_TRUE(waitFor([&] { return excluded->done; }));
    EXPECT_EQ(excluded->value->first, s("Cy"));
    auto unknown = askFirst({s("Nobody")}, {});
    ASSERT_TRUE(waitFor([&] { return unknown->done; }));
    EXPECT_EQ(unknown->value->first, s("Ada"));
    EXPECT_EQ(asked, (QStringList{s("Cy"), s("Ada")}));
}

TEST_F(AskingFirst, EmptyAnswersPassToTheNextAndFailWithTheLastRealError) {
    seat({s("Ada"), s("Bo"), s("Cy")});
    standIn.on(s("Ada"), Round::other, {.text = s("<think>only thinking</think>")});
    standIn.on(s("Bo"), Round::other, {.status = 500});
    standIn.on(s("Cy"), Round::other, {.text = s("   ")});
    auto result = askFirst({});
    ASSERT_TRUE(waitFor([&] { return standIn.requests(s("Bo")).size() == 1; }));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return result->done; }));
    EXPECT_EQ(result->errorText(), s("HTTP 500")) << "Bo's failure, not the empty answers";

    standIn.on(s("Bo"), Round::other, {.text = s("")});
    auto empty = askFirst({});
    ASSERT_TRUE(waitFor([&] { return empty->done; }));
    EXPECT_EQ(empty->errorText(), s("No council member answered."));
}

TEST_F(AskingFirst, ATimeOutIsPassedOverWhenALaterMemberAnswers) {
    seat({s("Ada"), s("Bo")});
    standIn.on(s("Ada"), Round::other, {.text = s("slow"), .hold = true});
    standIn.on(s("Bo"), Round::other, {.text = s("Quick plan.")});
    auto result = askFirst({});
    ASSERT_TRUE(waitFor([&] { return standIn.requests(s("Ada")).size() == 1; }));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return standIn.requests(s("Ada")).size() == 2; }));
    clock.advanceSeconds(75);
    ASSERT_TRUE(waitFor([&] { return result->done; }));
    EXPECT_EQ(*result->value, std::pair(s("Bo"), s("Quick plan.")));
}

TEST_F(AskingFirst, EveryFailureEndsWithTheLastMembersError) {
    seat({s("Ada"), s("Bo")});
    standIn.on(s("Ada"), Round::other, {.status = 500});
    standIn.on(s("Bo"), Round::other, {.status = 503});
    auto result = askFirst({});
    ASSERT_TRUE(waitFor([&] { return standIn.requests(s("Ada")).size() == 1; }));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return standIn.requests(s("Bo")).size() == 1; }));
    clock.advanceSeconds(9);
    ASSERT_TRUE(waitFor([&] { return result->done; }));
    EXPECT_EQ(result->errorText(), s("HTTP 503"));
}

TEST_F(AskingFirst, OneMemberIsEnoughAndNoneIsNoAnswer) {
    seat({s("Ada")});
    standIn.on(s("Ada"), Round::other, {.text = s("Alone.")});
    auto one = askFirst({});
    ASSERT_TRUE(waitFor([&] { return one->done; }));
    EXPECT_EQ(*one->value, std::pair(s("Ada"), s("Alone.")));

    writeCouncilFile(R"({"members": []})");
    auto none = askFirst({});
    ASSERT_TRUE(waitFor([&] { return none->done; }));
    EXPECT_EQ(none->errorText(), s("No council member answered."));
}

TEST_F(AskingFirst, AGcloudMemberUsesTheCachedToken) {
    FakeGcloud gcloud(QStringLiteral("token:ya29.plan"));
    seat({s("Ada")}, {{s("Ada"), QJsonObject{{QStringLiteral("auth"), QStringLiteral("gcloud")}}}});
    standIn.on(s("Ada"), Round::other, {.text = s("Plan.")});
    for (int i = 0; i < 2; ++i) {
        auto result = askFirst({});
        ASSERT_TRUE(waitFor([&] { return result->done; }));
        EXPECT_EQ(result->value->second, s("Plan."));
    }
    EXPECT_EQ(gcloud.runCount(), 1);
    EXPECT_EQ(standIn.requests(s("Ada")).last().http.header("authorization"), QByteArray("Bearer ya29.plan"));
}

} // namespace
