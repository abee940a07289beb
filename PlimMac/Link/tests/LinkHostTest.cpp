// The link host end to end: the host and scripted phones in a room of the relay stand-in on loopback,
// the memory service stand-in, and the shell's callbacks filled by the tests. Timers on a manual clock.
#include "PlimMac/Link/LinkHost.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/CloudMemory.h"
#include "PlimMac/Link/LinkKeys.h"
#include "testing/MemoryServiceStandIn.h"
#include "testing/RelayStandIn.h"
#include "testing/ScopedEnv.h"
#include "testing/link/PhoneStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/stat.h>

using Platform::ManualClock;
using tavrin::testing::MemoryServiceStandIn;
using tavrin::testing::PhoneStandIn;
using tavrin::testing::RelayStandIn;
using tavrin::testing::ScopedEnv;
using Line = AvatarSession::Line;
using Who = AvatarSession::Line::Who;
using Thought = AvatarSession::Line::Thought;

namespace {

WorkBoardState::Approval approval(const char* fingerprint, const char* title = "Send the report") {
    return {QStringLiteral("p1"),
            2,
            QString::fromUtf8(title),
            QStringLiteral("Email it to Sam"),
            std::nullopt,
            QString::fromUtf8(fingerprint)};
}

Line line(Who who, const char* text) {
    return {QUuid::createUuid(), std::move(who), QString::fromUtf8(text)};
}

QString text(const QJsonObject& envelope, const char* member) {
    return envelope.value(QLatin1String(member)).toString();
}

// A tool that answers after one second of the manual clock.
QCoro::Task<AvatarSession::ToolOutcome> slowTool(Platform::Clock& clock,
                                                 Vossamar::ClientToolCallEvent event) {
    co_await clock.sleep(Platform::seconds(1));
    co_return AvatarSession::ToolOutcome{QStringLiteral("Started task ") + event.toolName, false, true};
}

// The plan engine as the shell's decision callback sees it: one step waits for the user's OK.
struct WaitingStep {
    QString plan = QStringLiteral("p1");
    qint64 step = 2;
    QString fingerprint = QStringLiteral("abc");
    QList<LinkHost::Decision> decisions;

    QString decide(const LinkHost::Decision& decision) {
        decisions.append(decision);
        if (decision.plan != plan || decision.step != step || decision.fingerprint != fingerprint)
            return QStringLiteral("That approval wasn't used: the step changed or isn't waiting any more.");
        return decision.approve ? QStringLiteral("Step 2 approved (") + decision.note + QStringLiteral(").")
                                : QStringLiteral("Step 2 put off.");
    }
};

class LinkHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay.listen());
        relayAddress.emplace("TAVRIN_LINK_RELAY_URL", relay.url().toString().toUtf8());
        pairing = LinkPairing::generate(QStringLiteral("Desk Mac"));
        pairing.save(pairingFile());
        relay.openRoom(pairing.room, pairing.authToken());
    }

    QString pairingFile() const { return dir.filePath(QStringLiteral("Tavrin/link.json")); }

    void startHost(CloudMemory* memory = nullptr) {
        host = std::make_unique<LinkHost>(LinkHost::Services{&clock, nullptr, memory ? memory : &noMemory,
                                                             pairingFile(),
                                                             [] { return QStringLiteral("Desk Mac"); }});
        host->onChange = [this] { statuses.append(host->statusText()); };
    }
    void startConnectedHost(CloudMemory* memory = nullptr) {
        startHost(memory);
        ASSERT_TRUE(until([&] { return host->client().connected(); }));
    }

    // A connected host whose phone is in a call when this computer's link to the relay drops; the reports
    // the host hands back go to `givenBack`. Null when a step of that failed.
    std::unique_ptr<PhoneStandIn> phoneInACallWhenTheLinkDrops(QList<QStringList>& givenBack) {
        startConnectedHost();
        host->onUndelivered = [&givenBack](const QStringList& reports) { givenBack.append(reports); };
        auto phone = joinPhone(QStringLiteral("phone-a"));
        phone->say(QStringLiteral("call"), {{QStringLiteral("live"), true}});
        if (!until([&] { return host->client().connected() && !host->phonesInCall().isEmpty(); }))
            return nullptr;
        relay.drop(relay.find(pairing.room, QStringLiteral("mac")));
        if (!until([&] { return !host->client().connected(); }))
            return nullptr;
        return phone;
    }

    // A phone of the current pairing, in the room with the computer.
    std::unique_ptr<PhoneStandIn> joinPhone(const QString& device) {
        auto phone = std::make_unique<PhoneStandIn>(device, clock);
        phone->pair(host->client().pairing().value_or(pairing));
        const auto before = host->client().phones();
        EXPECT_TRUE(phone->waitUntilMacHere());
        EXPECT_TRUE(until([&] { return host->client().phones() > before; }));
        return phone;
    }

    bool until(const std::function<bool()>& done) { return relay.waitUntil(done); }
    void settle() {
        relay.waitUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    QTemporaryDir dir;
    ManualClock clock;
    RelayStandIn relay;
    std::optional<ScopedEnv> relayAddress;
    CloudMemory noMemory{std::nullopt, clock};
    LinkPairing pairing;
    std::unique_ptr<LinkHost> host;
    QStringList statuses;
};

} // namespace

TEST_F(LinkHostTest, HelloIsAnsweredWithTheNameTheMemoriesAndThenTheApprovals) {
    startConnectedHost();
    host->memories = [] { return QStringLiteral("Likes tea."); };
    host->setApprovals({approval("abc")});
    auto phone = joinPhone(QStringLiteral("phone-a"));
    phone->say(QStringLiteral("hello"));
    const auto approvals = phone->waitFor(QStringLiteral("approvals"));
    ASSERT_TRUE(approvals);
    ASSERT_EQ(phone->received().size(), 2);
    const QJsonObject hello = phone->received().first();
    EXPECT_EQ(text(hello, "t"), u"hello");
    EXPECT_EQ(text(hello, "to"), u"phone-a");
    EXPECT_EQ(text(hello, "name"), u"Desk Mac");
    EXPECT_EQ(text(hello, "memories"), u"Likes tea.");
    EXPECT_FALSE(hello.contains(QStringLiteral("memoryToken")));
    EXPECT_EQ(text(*approvals, "to"), u"phone-a");
    const QJsonArray expectedItems{QJsonObject{{QStringLiteral("plan"), QStringLiteral("p1")},
                                               {QStringLiteral("step"), 2},
                                               {QStringLiteral("title"), QStringLiteral("Send the report")},
                                               {QStringLiteral("work"), QStringLiteral("Email it to Sam")},
                                               {QStringLiteral("finding"), QString()},
                                               {QStringLiteral("fingerprint"), QStringLiteral("abc")}}};
    EXPECT_EQ(approvals->value(QStringLiteral("items")).toArray(), expectedItems);

    // With nothing waiting the list still follows, empty.
    host->setApprovals({});
    phone->say(QStringLiteral("hello"));
    const auto empty = phone->waitFor(QStringLiteral("approvals"), 3); // the change to "*", then the reply
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->value(QStringLiteral("items")).toArray(), QJsonArray());
}

TEST_F(LinkHostTest, HelloCarriesTheMemorySessionAndJoinsWhatIsRemembered) {
    MemoryServiceStandIn service;
    ASSERT_TRUE(service.listen());
    CloudMemory memory(service.baseUrl(), clock);
    startConnectedHost(&memory);
    auto phone = joinPhone(QStringLiteral("phone-a"));

    struct Case {
        const char* digest;
        const char* remembered;
        const char* memories;
    };
    const Case cases[] = {
        {"", "Nothing saved yet.", ""},
        {"Has a dog.", "Likes tea.", "Has a dog.\n\nLikes tea."},
        {"Has a dog.", "Nothing saved yet.", "Has a dog."},
    };
    int hellos = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memories);
        service.setDigest(QString::fromUtf8(c.digest));
        host->memories = [&c] { return QString::fromUtf8(c.remembered); };
        phone->say(QStringLiteral("hello"));
        const auto hello = phone->waitFor(QStringLiteral("hello"), ++hellos);
        ASSERT_TRUE(hello);
        EXPECT_EQ(text(*hello, "memories"), QString::fromUtf8(c.memories));
        EXPECT_EQ(text(*hello, "memoryToken"), service.issuedTokens().last());
        EXPECT_EQ(hello->value(QStringLiteral("memoryTokenExpires")).toDouble(), 4'102'444'800'000.0);
    }
}

TEST_F(LinkHostTest, APhonesToolCallRunsThroughTheDispatcherAndItsResultComesBack) {
    startConnectedHost();
    QList<std::pair<Vossamar::ClientToolCallEvent, bool>> calls;
    host->runTool = [&](Vossamar::ClientToolCallEvent event, bool spoke) {
        calls.append({event, spoke});
        return slowTool(clock, event);
    };
    auto phone = joinPhone(QStringLiteral("phone-a"));
    Platform::MemorySink log;

    phone->say(QStringLiteral("tool"),
               {{QStringLiteral("id"), QStringLiteral("t1")},
                {QStringLiteral("name"), QStringLiteral("computer_task")},
                {QStringLiteral("args"), QJsonObject{{QStringLiteral("task"), QStringLiteral("tidy up")}}},
                {QStringLiteral("spoke"), true}});
    ASSERT_TRUE(until([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0].first,
              (Vossamar::ClientToolCallEvent{QStringLiteral("computer_task"), QStringLiteral("t1"),
                                             R"({"task":"tidy up"})", 0, true}));
    EXPECT_TRUE(calls[0].second);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Phone phone-a starts the tool computer_task (user spoke: yes)")));
    EXPECT_FALSE(log.contains(QStringLiteral("tidy up")));
    settle();
    EXPECT_TRUE(phone->received(QStringLiteral("result")).isEmpty()); // the tool is still running
    EXPECT_EQ(host->tasks().running(), 1); // one of the host's tasks, which the quit path waits for
    clock.advanceSeconds(1);
    const auto result = phone->waitFor(QStringLiteral("result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(host->tasks().running(), 0);
    EXPECT_EQ(text(*result, "to"), u"phone-a");
    EXPECT_EQ(text(*result, "id"), u"t1");
    EXPECT_EQ(text(*result, "text"), u"Started task computer_task");
    EXPECT_EQ(result->value(QStringLiteral("error")), QJsonValue(false));
    EXPECT_EQ(result->value(QStringLiteral("untrusted")), QJsonValue(true));

    // Arguments that are not an object run as {}, and a missing `spoke` counts as false. Calls without an
    // id or a text name get no result at all.
    phone->say(QStringLiteral("tool"),
               {{QStringLiteral("id"), QStringLiteral("no-name")}, {QStringLiteral("name"), 7}});
    phone->say(QStringLiteral("tool"), {{QStringLiteral("name"), QStringLiteral("look_at_screen")}});
    phone->say(QStringLiteral("tool"), {{QStringLiteral("id"), QStringLiteral("t2")},
                                        {QStringLiteral("name"), QStringLiteral("look_at_screen")},
                                        {QStringLiteral("args"), QJsonArray{1, 2}}});
    ASSERT_TRUE(until([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[1].first.parametersData, "{}");
    EXPECT_FALSE(calls[1].second);
    clock.advanceSeconds(1);
    ASSERT_TRUE(phone->waitFor(QStringLiteral("result"), 2));
    settle();
    EXPECT_EQ(phone->received(QStringLiteral("result")).size(), 2);
    EXPECT_EQ(text(phone->received(QStringLiteral("result")).last(), "id"), u"t2");

    // Without a dispatcher the phone hears that the computer isn't ready.
    host->runTool = nullptr;
    phone->say(QStringLiteral("tool"), {{QStringLiteral("id"), QStringLiteral("t3")},
                                        {QStringLiteral("name"), QStringLiteral("computer_task")}});
    const auto notReady = phone->waitFor(QStringLiteral("result"), 3);
    ASSERT_TRUE(notReady);
    EXPECT_EQ(text(*notReady, "text"), u"Tavrin on the Mac isn't ready yet.");
    EXPECT_EQ(notReady->value(QStringLiteral("error")), QJsonValue(true));
}

TEST_F(LinkHostTest, ADecisionReachesThePlanEngineByFingerprintAsGivenOnThePhone) {
    startConnectedHost();
    WaitingStep plans;
    host->setApprovals({approval("abc")});
    auto phone = joinPhone(QStringLiteral("phone-a"));
    auto other = joinPhone(QStringLiteral("phone-b")); // the answer is the deciding phone's alone
    const auto decide = [&](QJsonValue step, const char* fingerprint, bool approve) {
        phone->say(QStringLiteral("decide"), {{QStringLiteral("plan"), QStringLiteral("p1")},
                                              {QStringLiteral("step"), step},
                                              {QStringLiteral("fingerprint"), QString::fromUtf8(fingerprint)},
                                              {QStringLiteral("approve"), approve}});
    };

    decide(2, "abc", true); // before the shell is wired
    auto decided = phone->waitFor(QStringLiteral("decided"));
    ASSERT_TRUE(decided);
    EXPECT_EQ(text(*decided, "text"), u"Tavrin on the Mac isn't ready yet.");

    host->onDecision = [&](const LinkHost::Decision& decision) { return plans.decide(decision); };
    decide(QStringLiteral("2"), "abc", true); // a step as text is ignored
    decide(2.5, "abc", true);                 // and so is a fraction
    decide(2, "abc", true);
    decided = phone->waitFor(QStringLiteral("decided"), 2);
    ASSERT_TRUE(decided);
    ASSERT_EQ(plans.decisions.size(), 1);
    EXPECT_EQ(plans.decisions[0], (LinkHost::Decision{QStringLiteral("p1"), 2, QStringLiteral("abc"), true,
                                                      QStringLiteral("Approved on your phone")}));
    EXPECT_EQ(text(*decided, "fingerprint"), u"abc");
    EXPECT_EQ(text(*decided, "text"), u"Step 2 approved (Approved on your phone).");

    decide(2, "changed", false);
    decided = phone->waitFor(QStringLiteral("decided"), 3);
    ASSERT_TRUE(decided);
    EXPECT_EQ(plans.decisions.last().note, u"Declined on your phone");
    EXPECT_TRUE(text(*decided, "text").startsWith(QLatin1String("That approval wasn't used")));
    settle();
    for (const QJsonObject& answer : phone->received(QStringLiteral("decided")))
        EXPECT_EQ(text(answer, "to"), u"phone-a");
    EXPECT_TRUE(other->received(QStringLiteral("decided")).isEmpty());
}

TEST_F(LinkHostTest, ApprovalsAreSentOnlyWhenTheirFingerprintsChange) {
    startConnectedHost();
    host->setApprovals({approval("abc")}); // no phone yet: kept, not sent
    auto phone = joinPhone(QStringLiteral("phone-a"));
    host->setApprovals({approval("abc", "A new title")});
    EXPECT_EQ(host->approvals().front().title, u"Send the report");
    host->setApprovals({approval("abc"), approval("def")});
    const auto sent = phone->waitFor(QStringLiteral("approvals"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(text(*sent, "to"), u"*");
    EXPECT_EQ(sent->value(QStringLiteral("items")).toArray().size(), 2);
    settle();
    EXPECT_EQ(phone->received(QStringLiteral("approvals")).size(), 1);
}

TEST_F(LinkHostTest, ThinkingAndComputerLinesReachConnectedPhonesOnly) {
    startConnectedHost();
    host->pushLine(line(Who::computer(), "Before any phone"));
    auto phone = joinPhone(QStringLiteral("phone-a"));
    host->pushLine(line(Who::person(), "Hi"));
    host->pushLine(line(Who::assistant(), "Hello"));
    host->pushLine(line(Who::mind({Thought::Kind::answer, QStringLiteral("Ada")}), "Go north"));
    host->pushLine(line(Who::mind({Thought::Kind::heading, QStringLiteral("ignored")}), "Council"));
    host->pushLine(line(Who::computer(), "Task 1 done"));
    ASSERT_TRUE(phone->waitFor(QStringLiteral("line"), 3));
    settle();
    const auto lines = phone->received(QStringLiteral("line"));
    ASSERT_EQ(lines.size(), 3);
    const auto fields = [](const QJsonObject& l) {
        return QStringList{text(l, "who"), text(l, "kind"), text(l, "name"), text(l, "text"), text(l, "to")};
    };
    EXPECT_EQ(fields(lines[0]), (QStringList{u"mind"_qs, u"answer"_qs, u"Ada"_qs, u"Go north"_qs, u"*"_qs}));
    EXPECT_EQ(fields(lines[1]), (QStringList{u"mind"_qs, u"heading"_qs, QString(), u"Council"_qs, u"*"_qs}));
    EXPECT_EQ(fields(lines[2]),
              (QStringList{u"computer"_qs, u"note"_qs, QString(), u"Task 1 done"_qs, u"*"_qs}));
}

TEST_F(LinkHostTest, TheStatusLineFollowsPhonesAndCalls) {
    {
        QTemporaryDir empty;
        LinkHost unpaired(
            LinkHost::Services{&clock, nullptr, &noMemory, empty.filePath(QStringLiteral("link.json")), {}});
        EXPECT_EQ(unpaired.statusText(), u"No phone paired");
    }
    startHost();
    EXPECT_EQ(host->statusText(), u"Phone link offline");
    ASSERT_TRUE(until([&] { return host->client().connected(); }));
    EXPECT_EQ(host->statusText(), u"No phone connected");
    auto a = joinPhone(QStringLiteral("phone-a"));
    EXPECT_EQ(host->statusText(), u"1 phone connected");
    a->say(QStringLiteral("call"), {{QStringLiteral("live"), true}});
    ASSERT_TRUE(until([&] { return !host->phonesInCall().isEmpty(); }));
    EXPECT_EQ(host->statusText(), u"Talking from your phone");
    auto b = joinPhone(QStringLiteral("phone-b"));
    EXPECT_EQ(host->statusText(), u"2 phones connected");
    a->say(QStringLiteral("call"), {}); // without `live`: the call ended
    ASSERT_TRUE(until([&] { return host->phonesInCall().isEmpty(); }));
    b->client().setPairing(std::nullopt);
    ASSERT_TRUE(until([&] { return host->client().phones() == 1; }));
    EXPECT_EQ(host->statusText(), u"1 phone connected");
    EXPECT_EQ(statuses.first(), u"No phone connected");
    EXPECT_TRUE(statuses.contains(u"Talking from your phone"_qs));
    EXPECT_EQ(statuses.last(), u"1 phone connected");
}

TEST_F(LinkHostTest, FramesClaimingToComeFromTheComputerAreIgnored) {
    startConnectedHost();
    auto impostor = joinPhone(QStringLiteral("mac"));
    auto phone = joinPhone(QStringLiteral("phone-a"));
    impostor->say(QStringLiteral("hello"));
    impostor->say(QStringLiteral("call"), {{QStringLiteral("live"), true}});
    phone->say(QStringLiteral("hello"));
    ASSERT_TRUE(phone->waitFor(QStringLiteral("approvals")));
    settle();
    EXPECT_TRUE(impostor->received(QStringLiteral("hello")).isEmpty());
    EXPECT_TRUE(host->phonesInCall().isEmpty());
}

TEST_F(LinkHostTest, ReportsGoOnlyToAPhoneThatIsInTheCallAndStillInTheRoom) {
    startConnectedHost();
    EXPECT_FALSE(host->tell(QStringLiteral("[Computer] Task 1 finished")));
    auto a = joinPhone(QStringLiteral("phone-a"));
    auto b = joinPhone(QStringLiteral("phone-b"));
    EXPECT_FALSE(host->tell(QStringLiteral("[Computer] Task 1 finished"))); // nobody in a call
    a->say(QStringLiteral("call"), {{QStringLiteral("live"), true}});
    ASSERT_TRUE(until([&] { return host->phonesInCall().contains(u"phone-a"_qs); }));
    EXPECT_TRUE(host->tell(QStringLiteral("[Computer] Task 2 finished")));
    const auto told = a->waitFor(QStringLiteral("tell"));
    ASSERT_TRUE(told);
    EXPECT_EQ(text(*told, "text"), u"[Computer] Task 2 finished");
    EXPECT_EQ(told->value(QStringLiteral("show")), QJsonValue(false));
    EXPECT_EQ(text(*told, "to"), u"phone-a");

    // The calling phone leaves while another stays: it drops out of the call, and reports are not
    // counted as delivered (the caller keeps them for the next call).
    relay.drop(relay.find(pairing.room, QStringLiteral("phone-a")));
    ASSERT_TRUE(until([&] { return host->client().phones() == 1; }));
    EXPECT_TRUE(host->phonesInCall().isEmpty());
    EXPECT_FALSE(host->tell(QStringLiteral("[Computer] Task 3 finished")));
    settle();
    EXPECT_TRUE(b->received(QStringLiteral("tell")).isEmpty());
}

TEST_F(LinkHostTest, ReportsDuringADropOfThisComputersLinkWaitForThePhoneToComeBack) {
    QList<QStringList> givenBack;
    auto phone = phoneInACallWhenTheLinkDrops(givenBack);
    ASSERT_TRUE(phone);
    EXPECT_TRUE(host->tell(QStringLiteral("[Plan] Step 1 passed")));
    EXPECT_TRUE(host->tell(QStringLiteral("[Plan] Step 2 passed")));
    EXPECT_EQ(host->heldReports().size(), 2);
    clock.advanceSeconds(1);
    ASSERT_TRUE(until([&] { return host->client().connected() && host->client().phones() == 1; }));
    settle();
    EXPECT_TRUE(
        phone->received(QStringLiteral("tell")).isEmpty()); // not until the phone says it's in the call

    phone->say(QStringLiteral("call"), {{QStringLiteral("live"), true}});
    ASSERT_TRUE(phone->waitFor(QStringLiteral("tell"), 2));
    const auto told = phone->received(QStringLiteral("tell"));
    EXPECT_EQ(text(told[0], "text"), u"[Plan] Step 1 passed");
    EXPECT_EQ(text(told[1], "text"), u"[Plan] Step 2 passed");
    EXPECT_TRUE(host->heldReports().isEmpty());
    EXPECT_TRUE(givenBack.isEmpty());

    // Another drop, and this time the phone's call ends while the link is down: the shell gets the
    // reports back for the next call.
    relay.drop(relay.find(pairing.room, QStringLiteral("mac")));
    ASSERT_TRUE(until([&] { return !host->client().connected(); }));
    EXPECT_TRUE(host->tell(QStringLiteral("[Plan] Step 3 passed")));
    clock.advanceSeconds(1);
    ASSERT_TRUE(until([&] { return host->client().connected() && host->client().phones() == 1; }));
    phone->say(QStringLiteral("call"), {{QStringLiteral("live"), false}});
    ASSERT_TRUE(until([&] { return !givenBack.isEmpty(); }));
    EXPECT_EQ(givenBack, QList<QStringList>{QStringList{QStringLiteral("[Plan] Step 3 passed")}});
    EXPECT_FALSE(host->tell(QStringLiteral("[Plan] Done")));
}

// A phone that was in a call when this computer's link dropped and never comes back keeps nothing: the
// held reports go back to the shell when the limit has passed, and later reports are not taken.
TEST_F(LinkHostTest, ReportsHeldForAPhoneThatNeverComesBackGoBackAfterTheLimit) {
    QList<QStringList> givenBack;
    auto phone = phoneInACallWhenTheLinkDrops(givenBack);
    ASSERT_TRUE(phone);
    phone.reset(); // gone for good
    EXPECT_TRUE(host->tell(QStringLiteral("[Plan] Step 1 passed")));
    clock.advanceSeconds(1); // this computer is back, the phone is not
    ASSERT_TRUE(until([&] { return host->client().connected(); }));
    EXPECT_EQ(host->client().phones(), 0);
    EXPECT_TRUE(givenBack.isEmpty());

    clock.advance(LinkHost::kHoldLimit);
    EXPECT_EQ(givenBack, QList<QStringList>{QStringList{QStringLiteral("[Plan] Step 1 passed")}});
    EXPECT_TRUE(host->heldReports().isEmpty());
    EXPECT_FALSE(host->tell(QStringLiteral("[Plan] Step 2 passed"))) << "kept for a phone that is gone";
    EXPECT_TRUE(host->heldReports().isEmpty());
}

TEST_F(LinkHostTest, ANewPairingMovesToANewRoomAndUnlinksThePhonesOfTheOldOne) {
    startConnectedHost();
    auto old = joinPhone(QStringLiteral("phone-a"));
    old->say(QStringLiteral("call"), {{QStringLiteral("live"), true}});
    ASSERT_TRUE(until([&] { return !host->phonesInCall().isEmpty(); }));
    statuses.clear();

    const LinkPairing next = host->newPairing();
    EXPECT_NE(next.room, pairing.room);
    EXPECT_NE(next.key, pairing.key);
    EXPECT_EQ(next.macName, u"Desk Mac");
    EXPECT_EQ(host->client().pairing(), next);
    EXPECT_TRUE(host->phonesInCall().isEmpty());
    EXPECT_EQ(LinkPairing::read(pairingFile()), next);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(pairingFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(host->statusText(), u"Phone link offline");

    relay.openRoom(next.room, next.authToken());
    ASSERT_TRUE(until([&] { return !relay.refusals().isEmpty() || host->client().connected(); }));
    clock.advanceSeconds(1);
    ASSERT_TRUE(until([&] { return host->client().connected(); }));
    EXPECT_EQ(host->statusText(), u"No phone connected");
    EXPECT_EQ(statuses.last(), u"No phone connected");

    // The old phone is alone in the old room: what it says reaches nobody.
    ASSERT_TRUE(until([&] { return !old->client().macHere(); }));
    old->say(QStringLiteral("hello"), {}, QStringLiteral("*"));
    settle();
    EXPECT_TRUE(old->received(QStringLiteral("hello")).isEmpty());
    auto fresh = joinPhone(QStringLiteral("phone-b"));
    fresh->say(QStringLiteral("hello"));
    ASSERT_TRUE(fresh->waitFor(QStringLiteral("hello")));
}

TEST_F(LinkHostTest, AFailedSaveKeepsTheOldPairing) {
    startConnectedHost();
    QFile::remove(pairingFile());
    QDir().rmdir(dir.filePath(QStringLiteral("Tavrin")));
    QFile blocker(dir.filePath(QStringLiteral("Tavrin")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    EXPECT_THROW(host->newPairing(), LinkPairing::SaveError);
    EXPECT_EQ(host->client().pairing(), pairing);
    EXPECT_TRUE(host->client().connected());
}

TEST_F(LinkHostTest, APairingFileWithAShortKeyLeavesTheComputerUnpaired) {
    LinkPairing weak = pairing;
    weak.key = LinkKeys::base64URL(QByteArray(16, 'k'));
    QFile file(pairingFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(weak.toJson());
    file.close();
    startHost();
    EXPECT_EQ(host->client().pairing(), std::nullopt);
    EXPECT_EQ(host->statusText(), u"No phone paired");
    settle();
    EXPECT_EQ(relay.memberCount(), 0);
}
