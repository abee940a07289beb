// The records of what the shell asks of its neighbours, each built alone over the real part it
// reaches: every member arrives at that part with its own arguments, in their order. Offscreen; a
// manual clock, no engines, no relay.
#include "PlimMac/Shell/NeighbourWiring.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Desktop/DesktopOpener.h"
#include "Platform/ScreenCapture/ScreenCapture.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Council/GcloudToken.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Link/LinkPairing.h"
#include "PlimMac/Link/PairWindow.h"
#include "PlimMac/Plans/PlanBoard.h"
#include "PlimMac/Plans/Plans.h"
#include "PlimMac/Plans/tests/PlansTestSupport.h"
#include "testing/ScopedEnv.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using namespace plans_test;

const QString kId = QStringLiteral("plan-20260302-174509");

// Reads the bytes as UTF-8, so literals with non-ASCII characters come out right.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

class PlanEngineHooksTest : public PlanFolderTest {
protected:
    void SetUp() override {
        PlanFolderTest::SetUp();
        Platform::Defaults::standard().remove(
            QStringLiteral("yourName")); // the engine's texts say "the user"
    }

    // Members are built top to bottom and destroyed in reverse. The hands take the clock, screen
    // and desktop by name, the tokens take the clock, and the services hold pointers to three of
    // these members, so what is used must stay declared above its user.
    Platform::ManualClock clock;
    Platform::StillScreenCapture screen{QImage(8, 8, QImage::Format_RGB32)};
    Platform::Desktop::RecordingDesktopOpener desktop;
    ComputerHands hands{clock, screen, desktop};
    QNetworkAccessManager network;
    GcloudToken tokens{clock};
    CouncilServices services{&clock, &network, &tokens};
};

TEST_F(PlanEngineHooksTest, TheCommandsReachThePlanEngineWithTheirArguments) {
    // Step 1 passed; steps 2 and 3 wait for the OK.
    ASSERT_TRUE(files.save(plan(kId, PlanStatus::waiting,
                                {step(s("Find Bo"), false, StepStatus::passed),
                                 step(s("Send the invite"), true, StepStatus::waiting),
                                 step(s("Post the notice"), true, StepStatus::waiting)})));
    Plans plans(hands, clock, services, PlanFiles(files.folder()));
    const PlanEngineHooks hooks = planEngineHooks(plans);
    // The fingerprint takes the step's index from 0, while the hooks take the number a person
    // reads, from 1. Index 1 here is therefore step 2 below, and index 2 is step 3.
    const QString second = PlanBoard::stepFingerprint(kId, 1, plans.current()->steps.at(1));
    const QString third = PlanBoard::stepFingerprint(kId, 2, plans.current()->steps.at(2));

    EXPECT_TRUE(hooks.isWaiting(kId, 2, second));
    EXPECT_FALSE(hooks.isWaiting(kId, 3, second)) << "the number and the fingerprint stay paired";
    EXPECT_FALSE(hooks.isWaiting(s("plan-20260302-174510"), 2, second));
    const std::vector<WorkBoardState::Approval> approvals = hooks.approvals();
    // Without this check two empty lists would compare equal and the next line would prove
    // nothing.
    ASSERT_FALSE(approvals.empty());
    EXPECT_EQ(approvals, plans.loadRecent(6).approvals);
    EXPECT_EQ(hooks.statusSummary(), plans.statusSummary());

    // A "not now" from the phone: the engine logs where it was given, and counts a stop.
    EXPECT_EQ(hooks.declineStep(kId, 3, third, s("on the phone")),
              s("That step isn't waiting for an OK any more."))
        << "only the first waiting step is asked about";
    // The refused decline carried step 3's own fingerprint, so it failed on the order of the steps
    // and not on a mismatch, and it must leave the count alone.
    EXPECT_EQ(plans.stops(), 0);
    // The first 39 characters end inside the title "Send the invite", so the wording after that
    // point is left open. It says "the user" because SetUp removed the stored name.
    EXPECT_EQ(hooks.declineStep(kId, 2, second, s("on the phone")).left(39),
              s("the user said not now to step 2 (Send t"));
    EXPECT_EQ(plans.stops(), 1);
    EXPECT_EQ(hooks.stops(), 1);
    // The log is named after the plan's id, one JSON object to a line. The decline is its last
    // entry at this point, and the fourth argument, "on the phone", has to turn up in the detail.
    const QList<QByteArray> audit = linesOf(inFolder(kId + s(".log.jsonl")));
    ASSERT_FALSE(audit.isEmpty());
    EXPECT_TRUE(
        audit.last().contains(R"("detail":"the user said not now on the phone.","event":"declined")"));
    hooks.stopPlan();
    EXPECT_EQ(plans.stops(), 2) << "a stop request always counts";
    EXPECT_EQ(hooks.whyNoPlan(), plans.whyNoPlan());

    hooks.remember({s("The shop's NAS is called Vault.")});
    // A round trip through both hooks: the fact given to one must come back from the other, with
    // 400 as the limit handed on.
    EXPECT_TRUE(hooks.recall(400).contains(s("Vault")));
}

class PhoneLinkHooksTest : public ::testing::Test {
protected:
    // Fills in the clock, the pairing file and the host name and leaves the other services at
    // their defaults. The clock is the fixture's own, so a link built from this must not outlive
    // the test.
    LinkHost::Services services(const QString& pairingFile) {
        LinkHost::Services made;
        made.clock = &clock;
        made.pairingFile = pairingFile;
        made.hostName = [] { return QStringLiteral("desk"); };
        return made;
    }

    // Set while the fixture is built, before a test body makes its LinkHost, and put back when the
    // fixture goes.
    tavrin::testing::ScopedEnv relay{"TAVRIN_LINK_RELAY_URL", QByteArray("ws://127.0.0.1:1")};
    Platform::ManualClock clock;
    QTemporaryDir folder;
    PairWindow window;
};

TEST_F(PhoneLinkHooksTest, ThePairingThePhonesAndTheApprovalsReachTheLink) {
    const QString file = QDir(folder.path()).filePath(s("pairing.json"));
    LinkHost link(services(file));
    const PhoneLinkHooks hooks = phoneLinkHooks(link, window);

    EXPECT_FALSE(hooks.hasPairing());
    hooks.showPairWindow(); // nothing to show without a pairing
    // Either state will do: no window made yet, or one that is hidden.
    EXPECT_TRUE(!window.window() || !window.window()->isVisible());
    // An empty optional means success here; a failure would carry its reason as text.
    EXPECT_EQ(hooks.newPairing(), std::nullopt);
    EXPECT_TRUE(hooks.hasPairing());
    EXPECT_EQ(LinkPairing::read(file), link.client().pairing()) << "saved where the link keeps it";
    hooks.showPairWindow();
    ASSERT_NE(window.window(), nullptr);
    EXPECT_TRUE(window.window()->isVisible());
    window.close();

    EXPECT_FALSE(hooks.phonesConnected()) << "the relay is not there";
    EXPECT_FALSE(hooks.send(s("done"), {}, s("*")));
    const std::vector<WorkBoardState::Approval> approvals{
        {kId, 2, s("Send the invite"), s("Do Send the invite"), std::nullopt, QString(64, QLatin1Char('b'))}};
    // The approvals are kept by the link even though no phone is connected to receive them.
    hooks.setApprovals(approvals);
    EXPECT_EQ(link.approvals(), approvals);
}

TEST_F(PhoneLinkHooksTest, APairingThatCannotBeSavedGivesItsReason) {
    QFile blocker(QDir(folder.path()).filePath(s("taken")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the pairing's folder would be
    blocker.close();
    // The path runs through "taken", which is a plain file, so no folder can be made there and the
    // save has to fail.
    LinkHost link(services(QDir(folder.path()).filePath(s("taken/pairing.json"))));
    const PhoneLinkHooks hooks = phoneLinkHooks(link, window);
    const std::optional<QString> problem = hooks.newPairing();
    ASSERT_TRUE(problem);
    EXPECT_FALSE(problem->isEmpty());
    EXPECT_FALSE(hooks.hasPairing()) << "nothing changed";
}

} // namespace
