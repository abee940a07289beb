// The onboarding window on a desktop with a window manager (testing/PrivateDesktop.h), which frames it
// with a title bar. What the test checks is read from the X server, as the manager placed it, not from
// Qt's copy of the geometry:
//
// - the window, frame and all, opens in the middle of the screen's visible area, and stays there once the
//   manager has handled everything it was sent;
// - it keeps a place it was moved to while it stays open;
// - it opens in the middle again after it was hidden: presented at once after hiding, once the manager let
//   the window go (before and after the application heard of it), and after it was moved away;
// - the manager offers no maximising and no resizing of the fixed-size window.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Window/X11Connection.h"
#include "PlimMac/Panels/FirstRunWindow.h"
#include "testing/PrivateDesktop.h"
#include "testing/Waits.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using tavrin::testing::waitUntil;

constexpr int kWait = 20000; // milliseconds, for the sanitizer build on a busy machine

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

xcb_connection_t* x() {
    return Platform::x11Connection();
}

xcb_window_t root() {
    return xcb_setup_roots_iterator(xcb_get_setup(x())).data->root;
}

xcb_atom_t atom(const char* name) {
    auto r = reply(xcb_intern_atom_reply(
        x(), xcb_intern_atom(x(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<uint32_t> property(xcb_window_t id, const char* name, xcb_atom_t type) {
    auto r =
        reply(xcb_get_property_reply(x(), xcb_get_property(x(), 0, id, atom(name), type, 0, 64), nullptr));
    if (!r || r->format != 32)
        return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return {values, values + xcb_get_property_value_length(r.get()) / 4};
}

// Where the X server has a window, in root coordinates (its border included).
std::optional<QRect> placeOf(xcb_window_t id) {
    auto geometry = reply(xcb_get_geometry_reply(x(), xcb_get_geometry(x(), id), nullptr));
    auto at = reply(
        xcb_translate_coordinates_reply(x(), xcb_translate_coordinates(x(), id, root(), 0, 0), nullptr));
    if (!geometry || !at)
        return std::nullopt;
    const int border = geometry->border_width;
    return QRect(at->dst_x - border, at->dst_y - border, geometry->width + 2 * border,
                 geometry->height + 2 * border);
}

// The window as the desktop shows it: the client and the frame around it (the client's ancestor that is a
// child of the root; the client itself when nothing frames it).
struct OnScreen {
    QRect client;
    QRect frame;
    bool viewable = false;
    [[nodiscard]] bool framed() const { return frame.height() > client.height(); }
};

std::ostream& operator<<(std::ostream& out, const OnScreen& s) {
    return out << "frame " << s.frame.x() << "," << s.frame.y() << " " << s.frame.width() << "×"
               << s.frame.height() << ", client " << s.client.x() << "," << s.client.y()
               << (s.viewable ? "" : ", not viewable");
}

OnScreen onScreen(const QWidget& w) {
    const auto client = static_cast<xcb_window_t>(w.winId());
    xcb_window_t top = client;
    for (;;) {
        auto tree = reply(xcb_query_tree_reply(x(), xcb_query_tree(x(), top), nullptr));
        if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            break;
        top = tree->parent;
    }
    auto attributes =
        reply(xcb_get_window_attributes_reply(x(), xcb_get_window_attributes(x(), top), nullptr));
    return {placeOf(client).value_or(QRect()), placeOf(top).value_or(QRect()),
            attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE};
}

// The frame's middle is the area's (to the pixel that an odd difference of sizes leaves).
bool centredIn(const QRect& frame, const QRect& area) {
    return std::abs(2 * frame.x() + frame.width() - 2 * area.x() - area.width()) <= 1 &&
           std::abs(2 * frame.y() + frame.height() - 2 * area.y() - area.height()) <= 1;
}

// Moves the window's frame to `to` as a user's drag does: the window manager moves it
// (_NET_MOVERESIZE_WINDOW, from a pager); the application is not asked.
void dragFrame(const QWidget& w, QPoint to) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(w.winId());
    event.type = atom("_NET_MOVERESIZE_WINDOW");
    // North-west gravity (the frame's corner), x and y given, from a pager.
    event.data.data32[0] = 1u | (1u << 8) | (1u << 9) | (2u << 12);
    event.data.data32[1] = uint32_t(to.x());
    event.data.data32[2] = uint32_t(to.y());
    xcb_send_event(x(), 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(x());
}

// Asks the X server until `done()` holds, without turning the application's event loop (so the application
// hears of nothing meanwhile), or until the stretched limit; whether it held.
template <class Condition> bool waitWithoutEvents(Condition done, int milliseconds) {
    const auto until = std::chrono::steady_clock::now() +
                       tavrin::testing::waitLimit(std::chrono::milliseconds(milliseconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns once the window manager has handled every request made so far: a window mapped now is framed
// only after the manager went through everything before it.
void managerCaughtUp() {
    QWidget probe;
    probe.setGeometry(0, 0, 20, 20);
    probe.show();
    ASSERT_TRUE(waitUntil([&] { return onScreen(probe).framed(); }, kWait))
        << "the window manager frames windows";
}

class FirstRunWindowOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(tavrin::testing::PrivateDesktop::current(), nullptr);
        ASSERT_NE(x(), nullptr);
    }

    // Waits until the window shows, framed, in the middle of the screen, and is still there once the
    // manager has caught up.
    void expectCentred(const char* when) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QWidget& w = *window.window();
        const auto shown = [&] {
            const OnScreen s = onScreen(w);
            return s.viewable && s.framed() && centredIn(s.frame, area);
        };
        EXPECT_TRUE(waitUntil(shown, kWait)) << when << ": " << onScreen(w);
        managerCaughtUp();
        EXPECT_TRUE(shown()) << when << ", once the manager caught up: " << onScreen(w);
    }

    QTemporaryDir dir;
    Platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    Platform::Permissions::FakeProbe probe;
    Platform::ManualClock clock;
    FirstRun setup{defaults, false, probe, clock};
    FirstRunWindow window{setup, clock};
};

TEST_F(FirstRunWindowOnTheDesktop, OpensCentredFrameAndAllEveryTimeItIsShown) {
    window.present();
    expectCentred("first shown");
    QWidget& w = *window.window();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    // Moved while open: presenting again keeps the place.
    const QPoint moved = area.topLeft() + QPoint(40, 60);
    dragFrame(w, moved);
    ASSERT_TRUE(waitUntil([&] { return onScreen(w).frame.topLeft() == moved; }, kWait)) << onScreen(w);
    window.present();
    managerCaughtUp();
    EXPECT_EQ(onScreen(w).frame.topLeft(), moved) << "presented while open";

    // How long after hiding it is presented again. The manager, once it has let a hidden window go, keeps
    // it where its frame was; the application hears of that only when it next turns its event loop.
    enum class Again { atOnce, managerLetGo, managerLetGoAndHeard };
    const struct {
        const char* name;
        Again again;
        bool moveFirst;
    } cases[] = {
        {"presented again at once after hiding", Again::atOnce, false},
        {"presented again when the manager let it go, unheard", Again::managerLetGo, false},
        {"presented again when the manager let it go, heard", Again::managerLetGoAndHeard, false},
        {"moved, hidden, presented again at once", Again::atOnce, true},
        {"moved, hidden, presented again when the manager let it go, unheard", Again::managerLetGo, true},
    };
    const auto letGo = [&] {
        const OnScreen s = onScreen(w);
        return !s.framed() && !s.viewable;
    };
    for (const auto& c : cases) {
        if (c.moveFirst) {
            dragFrame(w, moved);
            ASSERT_TRUE(waitUntil([&] { return onScreen(w).frame.topLeft() == moved; }, kWait)) << c.name;
        }
        window.hide();
        if (c.again == Again::managerLetGo) {
            ASSERT_TRUE(waitWithoutEvents(letGo, kWait)) << c.name;
        } else if (c.again == Again::managerLetGoAndHeard) {
            ASSERT_TRUE(waitUntil(letGo, kWait)) << c.name;
        }
        window.present();
        expectCentred(c.name);
    }
}

TEST_F(FirstRunWindowOnTheDesktop, TheFixedSizeWindowOffersNoMaximisingOrResizing) {
    window.present();
    const QWidget& w = *window.window();
    const auto id = static_cast<xcb_window_t>(w.winId());
    // The manager states what the user may do with the window once it manages it.
    ASSERT_TRUE(
        waitUntil([&] { return !property(id, "_NET_WM_ALLOWED_ACTIONS", XCB_ATOM_ATOM).empty(); }, kWait));
    const std::vector<uint32_t> allowed = property(id, "_NET_WM_ALLOWED_ACTIONS", XCB_ATOM_ATOM);
    const auto offers = [&](const char* action) {
        return std::find(allowed.begin(), allowed.end(), atom(action)) != allowed.end();
    };
    EXPECT_TRUE(offers("_NET_WM_ACTION_MOVE"));
    EXPECT_TRUE(offers("_NET_WM_ACTION_CLOSE"));
    for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                               "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN"})
        EXPECT_FALSE(offers(action)) << action;

    // WM_NORMAL_HINTS: flags, then x, y, width, height, min width, min height, max width, max height.
    const std::vector<uint32_t> hints = property(id, "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
    ASSERT_GE(hints.size(), 9u);
    constexpr uint32_t kMinSize = 1u << 4, kMaxSize = 1u << 5;
    EXPECT_EQ(hints[0] & (kMinSize | kMaxSize), kMinSize | kMaxSize);
    EXPECT_EQ(QSize(int(hints[5]), int(hints[6])), QSize(FirstRunWindow::kWidth, FirstRunWindow::kHeight));
    EXPECT_EQ(QSize(int(hints[7]), int(hints[8])), QSize(FirstRunWindow::kWidth, FirstRunWindow::kHeight));
}

} // namespace
