// The menu card on a real X server (the `gui` label): drawn from a state, each press one action, the
// set-up notice following the onboarding model. TAVRIN_TEST_PICTURES=<folder> keeps menu-card.png.

#include "PlimMac/Panels/CardPresenter.h"
#include "PlimMac/Panels/HerMenuView.h"
#include "testing/CardTesting.h"
#include "testing/Waits.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using tavrin::testing::clickItem;
using tavrin::testing::findItem;
using tavrin::testing::keepPicture;
using tavrin::testing::stillPicture;

namespace {

HerMenuState sampleState() {
    HerMenuState state;
    state.name = QStringLiteral("Pim");
    state.status = HerMenuState::statusLine(HerMenuState::Phase::live, false);
    state.live = true;
    state.current = QStringLiteral("robot");
    state.cast = {QStringLiteral("robot"), QStringLiteral("chief-of-staff"), QStringLiteral("genie")};
    state.inHand = HerMenuState::handTools();
    state.holding = QStringLiteral("mug");
    state.tools = HerMenuState::toolsTable();
    for (const auto& row : HerMenuState::switchRows())
        state.switches.push_back({QLatin1String(row.id), QLatin1String(row.title), QLatin1String(row.symbol),
                                  QLatin1String(row.id) == QLatin1String("voiceReplies")});
    state.sizes = {QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("L"), QStringLiteral("XL")};
    state.size = 1;
    state.notes = {QStringLiteral("Task 3 finished: the invitation draft is in Documents/Tavrin."),
                   QStringLiteral("1 phone connected")};
    state.reduceMotion = true; // a still picture
    return state;
}

class MenuCardOnScreen : public ::testing::Test {
protected:
    void open(HerMenuState state) {
        MenuSetup setup;
        setup.offSummary = [this] { return offSummary; };
        setup.reopen = [this] { ++reopens; };
        setup.refresh = [this] { ++refreshes; };
        setup.observe = [this](QObject* context, std::function<void()> changed) {
            return QObject::connect(&notifier, &QObject::objectNameChanged, context, std::move(changed));
        };
        card.showCard(CardPresenter::qmlCard(
                          QUrl(QStringLiteral("qrc:/Tavrin/Panels/HerMenuCard.qml")),
                          [this, state, setup] {
                              return std::make_unique<HerMenuView>(
                                  state, [this](const HerMenuAction& a) { actions.push_back(a); }, setup);
                          }),
                      QRect(900, 600, 200, 280), false);
        ASSERT_TRUE(
            tavrin::testing::waitUntil([&] { return card.panel()->windowHandle()->isExposed(); }, 5000));
        ASSERT_TRUE(tavrin::testing::waitUntil([&] { return item("quit") != nullptr; }, 5000));
    }
    QQuickWidget* view() const { return qobject_cast<QQuickWidget*>(card.panel()->content()); }
    QQuickItem* item(const char* name) const {
        return findItem(view() ? view()->rootObject() : nullptr, QLatin1String(name));
    }
    static double shownOpacity(const QQuickItem* it) {
        double opacity = 1;
        for (; it; it = it->parentItem())
            opacity *= it->opacity();
        return opacity;
    }
    // Waits for the card and its last section to have come in.
    void settle() {
        ASSERT_TRUE(tavrin::testing::waitUntil([&] { return shownOpacity(item("quit")) == 1; }, 10000));
        ASSERT_TRUE(tavrin::testing::waitForFrame(view())) << "drawn as it came in";
    }
    void press(const char* name) { ASSERT_TRUE(clickItem(view(), QLatin1String(name))) << name; }

    GlassPanel card;
    QObject notifier;
    std::optional<QString> offSummary = QStringLiteral("Screen Recording is off");
    std::vector<HerMenuAction> actions;
    int reopens = 0;
    int refreshes = 0;
};

} // namespace

TEST_F(MenuCardOnScreen, DrawsTheStateAndSendsOneActionPerPress) {
    open(sampleState());
    QCursor::setPos(0, 0); // nothing under the pointer
    settle();
    EXPECT_EQ(refreshes, 1) << "the card's appearance looks at the permissions again";
    keepPicture(stillPicture(card.panel()->geometry()), "menu-card.png");
    EXPECT_EQ(view()->rootObject()->property("cardWidth").toDouble(), 360);

    using Kind = HerMenuAction::Kind;
    const struct {
        const char* item;
        HerMenuAction action;
    } presses[] = {
        {"callPill", HerMenuAction::plain(Kind::hangUp)},
        {"chatPill", HerMenuAction::plain(Kind::chat)},
        {"customize", HerMenuAction::plain(Kind::customize)},
        {"cast-genie", HerMenuAction::with(Kind::pick, QStringLiteral("genie"))},
        {"cast-robot", HerMenuAction::with(Kind::pick, QStringLiteral("robot"))},
        {"hold-mug", HerMenuAction::with(Kind::hold, QStringLiteral("mug"))},
        {"tool-audit", HerMenuAction::with(Kind::tool, QStringLiteral("audit"))},
        {"switch-largerText", HerMenuAction::with(Kind::toggle, QStringLiteral("largerText"))},
        {"size-XL", HerMenuAction::size(3)},
        {"view-face", HerMenuAction::with(Kind::view, QStringLiteral("face"))},
        {"view-reset", HerMenuAction::with(Kind::view, QStringLiteral("reset"))},
        {"pairPhone", HerMenuAction::plain(Kind::pairPhone)},
        {"moveToCorner", HerMenuAction::plain(Kind::moveToCorner)},
        {"quit", HerMenuAction::plain(Kind::quit)},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.item);
        actions.clear();
        press(p.item);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_TRUE(actions.front() == p.action);
    }

    // The set-up entries reopen set-up instead of sending an action.
    actions.clear();
    press("setupNotice");
    press("setUp");
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(reopens, 2);
}

TEST_F(MenuCardOnScreen, AFailedCallShowsItsCauseUnderTheStatusLine) {
    HerMenuState state = sampleState();
    state.live = false;
    state.status = HerMenuState::statusLine(HerMenuState::Phase::failed, false);
    state.cause = HerMenuState::causeLine(
        QStringLiteral("Calls aren't set up: Tavrin has no address for its call service. Set BackendURL in "
                       "Tavrin's Info.json, or the TAVRIN_BACKEND_URL environment variable, to the hosted "
                       "service's https address."));
    open(state);
    settle();
    keepPicture(stillPicture(card.panel()->geometry()), "menu-card-failed.png");
    QQuickItem* cause = item("cause");
    ASSERT_NE(cause, nullptr);
    EXPECT_TRUE(cause->isVisible());
    EXPECT_EQ(cause->property("text").toString(), state.cause);
    EXPECT_FALSE(cause->property("truncated").toBool()) << "the whole cause fits its lines";
    // Inside the card, under the status line, and clear of the call row.
    const QRectF shown = cause->mapRectToScene(QRectF(0, 0, cause->width(), cause->height()));
    const QRectF pill = item("callPill")->mapRectToScene(QRectF(0, 0, item("callPill")->width(), 1));
    EXPECT_LE(shown.bottom(), pill.top());
    EXPECT_LE(shown.right(), view()->rootObject()->width());
}

TEST_F(MenuCardOnScreen, TheNoticeFollowsTheOnboardingModelAndAConnectingCallCannotBePressed) {
    HerMenuState state = sampleState();
    state.live = false;
    state.connecting = true;
    state.canPairPhone = false;
    state.canMoveAndQuit = false;
    open(state);
    settle();
    EXPECT_TRUE(item("setupNotice")->isVisible());
    offSummary.reset();
    notifier.setObjectName(QStringLiteral("changed"));
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return !item("setupNotice")->isVisible(); }, 2000));

    EXPECT_EQ(item("callPill")->property("title").toString(), QStringLiteral("Connecting\u2026"));
    press("callPill");
    EXPECT_TRUE(actions.empty()) << "disabled while connecting";
    EXPECT_FALSE(item("pairPhone")->isVisible());
    EXPECT_FALSE(item("quit")->isVisible());
    EXPECT_TRUE(item("setUp")->isVisible());
    EXPECT_FALSE(item("cause")->isVisible()) << "no cause unless the call failed";
}
