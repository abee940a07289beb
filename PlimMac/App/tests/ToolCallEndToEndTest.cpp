// The agent's client tools, end to end: the application as the composition root builds and wires it,
// a call through the conversation client's real entry point over the loopback media room with the
// hosted-agent stand-in, the fake command-line engines as `claude`, and a council of stand-in advisors.
// Only time is a manual clock; engines and advisors answer in real time on this machine.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Paths/Paths.h"
#include "PlimMac/App/PlimMacApp.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Council/CouncilMembers.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Plans/Memories.h"
#include "Vossamar/Configuration.h"
#include "testing/AwaitTask.h"
#include "testing/CallStandIns.h"
#include "testing/CouncilStandIn.h"
#include "testing/FakeEngines.h"
#include "testing/RelayStandIn.h"
#include "testing/Waits.h"
#include "testing/link/PhoneStandIn.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTest>
#include <gtest/gtest.h>

using tavrin::testing::awaitTask;
using tavrin::testing::CallStandIns;
using tavrin::testing::CouncilStandIn;
using tavrin::testing::FakeEngines;
using tavrin::testing::PhoneStandIn;
using tavrin::testing::RelayStandIn;
using tavrin::testing::ScopedEnv;
using tavrin::testing::StandInAgent;
using tavrin::testing::waitUntil;
using Round = CouncilStandIn::Round;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

const QString kRoom = s("tools-room");
const QString kGateRefusal = s(
    "Not started. Computer work, the council and plans only start when Ada asks for them himself, and he "
    "hasn't said anything since the last [Computer], [Council], [Plan] or [Routine] message. Ask him first.");

const QString kPlanReply = s(
    R"({"steps": [{"title": "Back up the photos", "do": "Copy ~/Pictures to the NAS with rsync", )"
    R"("done_when": "The NAS holds every photo", "check": "Compare the file counts", "needs_confirmation": false}],)"
    R"( "routines": [], "remember": [], "approved": true, "problems": []})");

// The line the primary engine prints when it has done the work.
QString engineResult(const QString& answer) {
    const QJsonObject line{
        {s("type"), s("result")}, {s("session_id"), s("s-1")}, {s("result"), answer}, {s("is_error"), false}};
    return s("out ") + QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}

class ToolCallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"yourName", "engine", "claudeRefusedAt", "claudeProblem", "typeInstead"})
            Platform::Defaults::standard().remove(QLatin1String(key));
        Platform::Defaults::standard().setString(s("yourName"), s("Ada"));
        QDir(Platform::Paths::applicationSupport()).removeRecursively();
        Platform::Clock::setShared(&clock);
        ASSERT_TRUE(services.listen());
        services.openRoom(kRoom);

        engines.install(s("claude"));
        engines.setScript(s("claude"), engineResult(s("Moved 12 files into Documents/Desktop Tidy.")));
        for (const char* name : {"Ash", "Birch"})
            ASSERT_TRUE(advisors.add(s(name)));
        advisors.on(s("Ash"), Round::answer, {.text = s("Copy the photos to the NAS with rsync.")});
        advisors.on(s("Birch"), Round::answer, {.text = s("Take restic snapshots.")});
        advisors.on(s("Ash"), Round::ballot, {.rank = {s("restic")}});
        advisors.on(s("Birch"), Round::ballot, {.rank = {s("rsync")}});
        for (const char* name : {"Ash", "Birch"}) {
            advisors.on(s(name), Round::final, {.text = s("Use rsync nightly. Test a restore each month.")});
            // The plan engine's planner and auditor: one reply that reads as a draft and as an approval.
            advisors.on(s(name), Round::other, {.text = kPlanReply});
        }
        QDir().mkpath(Platform::Paths::applicationSupport());
        QSaveFile council(CouncilMembers::configPath());
        ASSERT_TRUE(council.open(QIODevice::WriteOnly));
        council.write(advisors.councilJson());
        ASSERT_TRUE(council.commit());

        launch();
    }
    virtual void launch() {
        app = std::make_unique<PlimMacApp>();
        app->setUp();
    }
    void TearDown() override {
        awaitTask(app->session().hangUp());
        app.reset();
        // The conversations go with deleteLater; they use the media client, which goes with this test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Platform::Clock::setShared(nullptr);
    }

    AvatarSession& session() { return app->session(); }
    StandInAgent& agent() { return services.agent(); }
    static bool eventually(const std::function<bool()>& condition) { return waitUntil(condition, 10000); }

    void startCall() {
        awaitTask(session().start(false));
        ASSERT_EQ(session().phase()->kind, AvatarSession::Phase::Kind::live)
            << session().phase()->message.toStdString();
        ASSERT_TRUE(agent().waitForClientEvents(s("user_message"), 1)); // the opener note
    }
    // The user says something, and the session has heard it.
    void userSays(const QString& words) {
        clock.advanceSeconds(1);
        agent().sendUserTranscript(words);
        ASSERT_TRUE(eventually([&] { return session().lastHeardPerson() == clock.now(); }));
    }
    // Calls a tool and returns the result the agent received (text and whether it was an error).
    std::pair<QString, bool> call(const QString& tool, const QJsonObject& parameters) {
        const QString id = s("call-%1").arg(++calls);
        const qsizetype before = agent().clientEvents(s("client_tool_result")).size();
        agent().sendClientToolCall(tool, id, parameters, true);
        EXPECT_TRUE(
            agent().waitForClientEvents(s("client_tool_result"), int(before) + 1, std::chrono::seconds(10)));
        for (const QJsonObject& result : agent().clientEvents(s("client_tool_result")))
            if (result.value(s("tool_call_id")).toString() == id)
                return {result.value(s("result")).toString(), result.value(s("is_error")).toBool()};
        return {};
    }
    QStringList userMessages() {
        QStringList texts;
        for (const QJsonObject& event : agent().clientEvents(s("user_message")))
            texts << event.value(s("text")).toString();
        return texts;
    }
    bool waitForUserMessage(const QString& start) {
        return eventually([&] {
            const QStringList texts = userMessages();
            return std::any_of(texts.begin(), texts.end(),
                               [&](const QString& text) { return text.startsWith(start); });
        });
    }

    Platform::ManualClock clock;
    CallStandIns services;
    FakeEngines engines;
    CouncilStandIn advisors;
    std::unique_ptr<PlimMacApp> app;
    int calls = 0;
};

TEST_F(ToolCallEndToEnd, ComputerWorkRunsOnlyWhenAskedAndItsReportReachesTheAgent) {
    startCall();

    // Nothing said yet: the work-starting tool is refused and no engine runs.
    EXPECT_EQ(call(s("computer_task"), {{s("task"), s("Tidy my desktop")}}), std::pair(kGateRefusal, true));
    EXPECT_TRUE(engines.runs(s("claude")).isEmpty());
    // Tools that start nothing answer all the same.
    EXPECT_EQ(call(s("hold_tool"), {{s("tool"), s("mug")}}),
              std::pair(s("Now holding the coffee mug."), false));
    EXPECT_EQ(call(s("come_here"), {}),
              std::pair(s("This character is shown from the chest up and can't walk."), true));

    userSays(s("Please tidy my desktop."));
    const auto [started, refused] = call(s("computer_task"), {{s("task"), s("Tidy my desktop")}});
    EXPECT_FALSE(refused);
    EXPECT_TRUE(started.startsWith(s("Started task 1 on Ada's Mac."))) << started.toStdString();
    ASSERT_TRUE(waitForUserMessage(s("[Computer] Task 1 ")));
    EXPECT_TRUE(userMessages().contains(
        s("[Computer] Task 1 is done (Tidy my desktop). Moved 12 files into Documents/Desktop Tidy.")));
    EXPECT_EQ(engines.runs(s("claude")).size(), 1);
    ASSERT_TRUE(eventually([&] { return !session().transcript()->isEmpty(); }));
    EXPECT_EQ(session().transcript()->last().text,
              s("Task 1 is done (Tidy my desktop). Moved 12 files into Documents/Desktop Tidy."));

    // The report counts: the next work-starting tool waits for the user again.
    EXPECT_EQ(call(s("look_at_screen"), {{s("question"), s("What's open?")}}), std::pair(kGateRefusal, true));
    // So does a status read back from the helper, even after the user spoke.
    userSays(s("What's it doing?"));
    const auto [status, statusFailed] = call(s("computer_task_status"), {});
    EXPECT_FALSE(statusFailed);
    EXPECT_TRUE(status.startsWith(s("Nothing is running. Task 1 is done"))) << status.toStdString();
    EXPECT_EQ(call(s("point_at_screen"), {{s("x_percent"), 50}, {s("y_percent"), 50}}),
              std::pair(kGateRefusal, true));
    // Bad parameters get the tool's own refusal and start nothing.
    userSays(s("Do another one."));
    EXPECT_EQ(call(s("computer_task"), {{s("task"), 42}}), std::pair(s("Say what the task is."), true));
    EXPECT_EQ(engines.runs(s("claude")).size(), 1);
}

TEST_F(ToolCallEndToEnd, AReportThatFindsNoCallWaitsForTheNextOne) {
    engines.setScript(s("claude"), s("sleep 1000\n") + engineResult(s("Renamed the photos.")));
    startCall();
    userSays(s("Rename my photos by date."));
    EXPECT_FALSE(call(s("computer_task"), {{s("task"), s("Rename my photos")}}).second);
    awaitTask(session().hangUp());
    ASSERT_TRUE(eventually([&] { return !session().undelivered().isEmpty(); }));
    EXPECT_EQ(session().undelivered(),
              QStringList{s("[Computer] Task 1 is done (Rename my photos). Renamed the photos.")});

    // The next call, in a room of its own.
    services.openRoom(s("next-room"));
    awaitTask(session().start(false));
    ASSERT_EQ(session().phase()->kind, AvatarSession::Phase::Kind::live);
    ASSERT_TRUE(waitForUserMessage(s("[Computer] Task 1 is done (Rename my photos).")));
    EXPECT_TRUE(session().undelivered().isEmpty());
}

TEST_F(ToolCallEndToEnd, TheCouncilMeetsInTheBookAndItsVerdictReachesTheAgent) {
    startCall();
    EXPECT_EQ(call(s("ask_council"), {{s("question"), s("How should I back up my photos?")}}),
              std::pair(kGateRefusal, true));

    userSays(s("Ask the council how to back up my photos."));
    const auto [meeting, failed] =
        call(s("ask_council"), {{s("question"), s("How should I back up my photos?")}});
    EXPECT_FALSE(failed);
    EXPECT_TRUE(meeting.startsWith(s("The council is meeting, and Ada can watch the debate in your book.")));
    ASSERT_TRUE(waitForUserMessage(s("[Council] Your council of 2 voices answered.")));
    ASSERT_TRUE(
        waitForUserMessage(s("[Plan] A plan to carry out the council's answer is in your book: 1 step.")));
    EXPECT_TRUE(userMessages().last().endsWith(
        s(" Ask Ada whether to start it; call start_plan only after he says yes.")))
        << userMessages().last().toStdString();

    // The debate is in the transcript, and its gist is remembered for later calls.
    QStringList lines;
    for (const auto& line : session().transcript().value())
        lines << line.text;
    EXPECT_TRUE(lines.contains(s("Council of 2 · How should I back up my photos?")));
    EXPECT_TRUE(lines.contains(s("Use rsync nightly. Test a restore each month.")));
    EXPECT_TRUE(Memories::recall(1800).endsWith(
        s(": The council on \"How should I back up my photos?\": Use rsync nightly.")));
    // The plan waits for the user's yes; its status is a report read back, so the gate closes again.
    const auto [status, statusFailed] = call(s("plan_status"), {});
    EXPECT_FALSE(statusFailed);
    EXPECT_TRUE(status.startsWith(
        s("Latest plan, for \"How should I back up my photos?\": proposed, 0 of 1 steps verified.")))
        << status.toStdString();
    EXPECT_EQ(call(s("start_plan"), {}), std::pair(kGateRefusal, true));
}

// A paired phone in the room: the application connects to the relay stand-in with a saved pairing.
class PhoneToolCallEndToEnd : public ToolCallEndToEnd {
protected:
    void launch() override {
        ASSERT_TRUE(relay.listen());
        relayAddress.emplace("TAVRIN_LINK_RELAY_URL", relay.url().toString().toUtf8());
        pairing = LinkPairing::generate(s("Desk"));
        pairing.save();
        relay.openRoom(pairing.room, pairing.authToken());
        ToolCallEndToEnd::launch();
        phone.pair(pairing);
        ASSERT_TRUE(phone.waitUntilMacHere());
        ASSERT_TRUE(eventually([&] { return app->link()->client().phones() == 1; }));
    }
    QJsonObject phoneTool(const char* id, const QString& task, bool spoke) {
        phone.say(s("tool"), {{s("id"), QLatin1String(id)},
                              {s("name"), s("computer_task")},
                              {s("args"), QJsonObject{{s("task"), task}}},
                              {s("spoke"), spoke}});
        const auto result = phone.waitFor(s("result"), int(phone.received(s("result")).size()) + 1);
        EXPECT_TRUE(result);
        return result.value_or(QJsonObject{});
    }

    RelayStandIn relay;
    std::optional<ScopedEnv> relayAddress;
    LinkPairing pairing;
    PhoneStandIn phone{s("phone-a"), clock};
};

TEST_F(PhoneToolCallEndToEnd, APhonesToolCallsRunHereAndTheirReportsReachThePhoneInACall) {
    // The phone says whether the user asked; no call on this computer is needed.
    const QJsonObject refused = phoneTool("p1", s("Tidy my desktop"), false);
    EXPECT_EQ(refused.value(s("text")).toString(), kGateRefusal);
    EXPECT_EQ(refused.value(s("error")), QJsonValue(true));
    EXPECT_TRUE(engines.runs(s("claude")).isEmpty());

    phone.say(s("call"), {{s("live"), true}});
    ASSERT_TRUE(eventually([&] { return app->link()->phonesInCall().contains(s("phone-a")); }));
    const QJsonObject started = phoneTool("p2", s("Tidy my desktop"), true);
    EXPECT_TRUE(started.value(s("text")).toString().startsWith(s("Started task 1 on Ada's Mac.")));
    EXPECT_EQ(started.value(s("error")), QJsonValue(false));

    // The report goes to the phone's call, not into the queue here; the phone also hears "done" and
    // sees the computer's line.
    const auto told = phone.waitFor(s("tell"));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->value(s("text")).toString(),
              s("[Computer] Task 1 is done (Tidy my desktop). Moved 12 files into Documents/Desktop Tidy."));
    EXPECT_TRUE(phone.waitFor(s("done")));
    const auto line = phone.waitFor(s("line"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->value(s("text")).toString(),
              s("Task 1 is done (Tidy my desktop). Moved 12 files into Documents/Desktop Tidy."));
    EXPECT_TRUE(session().undelivered().isEmpty());
}

} // namespace
