// Launches the built `tavrin` on the test X server with a private HOME and looks at what it shows from
// the outside, as a window manager and a tray host would: the stage window's hints, visual, place and
// pixels, the status icon docked in the tray host (trayer, started by `make test`), and how the process
// ends (menu, signals, no display).
//
// TAVRIN_SCREENSHOT=<file.png> saves the stage as captured, over a checkerboard, for a look by eye.
// TAVRIN_REQUIRE_TRAY=1 (set by `make test`) turns a missing tray host into a failure, not a skip.

#include "testing/ScopedEnv.h"
#include "testing/TempHome.h"
#include "testing/Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace {

using tavrin::testing::TempHome;
using tavrin::testing::waitLimit;
using tavrin::testing::waitUntil;

const QString kSetUpTitle = QStringLiteral("Set Up Tavrin");

template <class T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T> XcbReply<T> own(T* reply) {
    return XcbReply<T>(reply, &std::free);
}

// A client connection of the test's own to the X server, with the queries the tests need.
class X11 {
public:
    X11()
        : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~X11() { xcb_disconnect(m_connection); }
    X11(const X11&) = delete;
    X11& operator=(const X11&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(m_connection) == 0; }
    [[nodiscard]] const xcb_screen_t& screen() const {
        return *xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    [[nodiscard]] xcb_window_t root() const { return screen().root; }

    xcb_atom_t atom(const char* name) {
        auto reply = own(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::vector<uint32_t> property32(xcb_window_t window, const char* name) {
        auto reply = own(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (!reply || reply->format != 32)
            return {};
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }

    // The window's _NET_WM_NAME (UTF-8); empty when it has none.
    QString title(xcb_window_t window) {
        auto reply =
            own(xcb_get_property_reply(m_connection,
                                       xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"),
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                       nullptr));
        if (!reply || reply->format != 8)
            return {};
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                 xcb_get_property_value_length(reply.get()));
    }

    std::vector<xcb_window_t> children(xcb_window_t window) {
        auto reply = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!reply)
            return {};
        const xcb_window_t* list = xcb_query_tree_children(reply.get());
        return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(reply.get()));
    }

    xcb_window_t parent(xcb_window_t window) {
        auto reply = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        return reply ? reply->parent : xcb_window_t{XCB_WINDOW_NONE};
    }

    // Every window of the tree whose _NET_WM_PID is `pid`, depth first.
    std::vector<xcb_window_t> windowsOf(qint64 pid, xcb_window_t from = XCB_WINDOW_NONE) {
        std::vector<xcb_window_t> found;
        for (xcb_window_t child : children(from == XCB_WINDOW_NONE ? root() : from)) {
            const auto owner = property32(child, "_NET_WM_PID");
            if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid))
                found.push_back(child);
            const auto below = windowsOf(pid, child);
            found.insert(found.end(), below.begin(), below.end());
        }
        return found;
    }

    struct Attributes {
        bool viewable = false;
        bool overrideRedirect = false;
        xcb_visualid_t visual = 0;
    };
    Attributes attributes(xcb_window_t window) {
        auto reply = own(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        if (!reply)
            return {};
        return {reply->map_state == XCB_MAP_STATE_VIEWABLE, reply->override_redirect != 0, reply->visual};
    }

    // The window's rectangle in root coordinates.
    QRect frame(xcb_window_t window) {
        auto geometry =
            own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        auto place = own(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr));
        if (!geometry || !place)
            return {};
        return QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    }

    // Whether the window's input shape, as the server holds it now, takes the point (root coordinates).
    bool takesInputAt(xcb_window_t window, QPoint at) {
        const QRect place = frame(window);
        auto reply = own(xcb_shape_get_rectangles_reply(
            m_connection, xcb_shape_get_rectangles(m_connection, window, XCB_SHAPE_SK_INPUT), nullptr));
        if (!reply)
            return place.contains(at);
        const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(reply.get());
        const int count = xcb_shape_get_rectangles_rectangles_length(reply.get());
        for (int i = 0; i < count; ++i) {
            const xcb_rectangle_t& r = rectangles[i];
            if (QRect(place.x() + r.x, place.y() + r.y, r.width, r.height).contains(at))
                return true;
        }
        return false;
    }

    int depthOfVisual(xcb_visualid_t visual) {
        for (auto depths = xcb_screen_allowed_depths_iterator(&screen()); depths.rem;
             xcb_depth_next(&depths)) {
            for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == visual)
                    return depths.data->depth;
            }
        }
        return 0;
    }

    // The window's own pixels (for a 32-bit window: with their alpha).
    QImage image(xcb_window_t window) {
        const QRect rect = frame(window);
        auto reply = own(xcb_get_image_reply(m_connection,
                                             xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0,
                                                           0, static_cast<uint16_t>(rect.width()),
                                                           static_cast<uint16_t>(rect.height()), ~0u),
                                             nullptr));
        // Both kinds of window here use 32 bits a pixel in Z format; a 24-bit one has no alpha.
        if (!reply || (reply->depth != 32 && reply->depth != 24) ||
            xcb_get_image_data_length(reply.get()) < rect.width() * rect.height() * 4)
            return {};
        const QImage view(xcb_get_image_data(reply.get()), rect.width(), rect.height(), rect.width() * 4,
                          reply->depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        return view.copy();
    }

    xcb_window_t focus() {
        auto reply = own(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        return reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    }

    // A round trip through the client that owns `window`: sends it a _NET_WM_PING and waits for the
    // answer, which it gives only after handling every event that came before (EWMH "_NET_WM_PING").
    bool ping(xcb_window_t window) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY; // Qt answers with this mask on the root
        xcb_change_window_attributes(m_connection, root(), XCB_CW_EVENT_MASK, &mask);
        const uint32_t stamp = ++m_pings;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("_NET_WM_PING");
        event.data.data32[1] = stamp;
        event.data.data32[2] = window;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
        return waitUntil(
            [&] {
                while (auto e = own(xcb_poll_for_event(m_connection))) {
                    if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                        continue;
                    const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(e.get());
                    if (reply->window == root() && reply->data.data32[1] == stamp)
                        return true;
                }
                return false;
            },
            5000);
    }

    // Sets (or with nothing, removes) the foreground colour a tray host advertises to symbolic icons.
    void setTrayForeground(xcb_window_t tray, std::optional<QColor> color) {
        const xcb_atom_t property = atom("_NET_SYSTEM_TRAY_COLORS");
        if (!color) {
            xcb_delete_property(m_connection, tray, property);
        } else {
            std::vector<uint32_t> values(12, 0);
            values[0] = static_cast<uint32_t>(color->red()) * 257;
            values[1] = static_cast<uint32_t>(color->green()) * 257;
            values[2] = static_cast<uint32_t>(color->blue()) * 257;
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, tray, property, XCB_ATOM_CARDINAL, 32,
                                12, values.data());
        }
        xcb_flush(m_connection);
    }

    xcb_window_t selectionOwner(const char* name) {
        auto reply = own(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, atom(name)), nullptr));
        return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    }

private:
    xcb_connection_t* m_connection;
    uint32_t m_pings = 0;
};

// Runs an X helper program (xdotool) to completion.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(waitLimit(10'000)) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QImage overCheckerboard(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGB32);
    QPainter painter(&out);
    for (int y = 0; y < out.height(); y += 10)
        for (int x = 0; x < out.width(); x += 10)
            painter.fillRect(x, y, 10, 10,
                             ((x + y) / 10) % 2 ? QColor(200, 200, 200) : QColor(255, 255, 255));
    painter.drawImage(0, 0, image);
    return out;
}

class TavrinGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x11.ok()) << "no X server at DISPLAY=" << qgetenv("DISPLAY").constData();
        ASSERT_FALSE(binary().isEmpty()) << "TAVRIN_BINARY_DIR is not set (ctest sets it)";
    }

    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(waitLimit(5000));
        }
    }

    static QString binary() {
        const QString dir = qEnvironmentVariable("TAVRIN_BINARY_DIR");
        return dir.isEmpty() ? QString() : dir + QStringLiteral("/bin/tavrin");
    }

    void writeFile(const QString& path, const QByteArray& content) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString settingsFile() const { return home.configHome() + QStringLiteral("/Tavrin/defaults.json"); }

    // The set-up window of a first launch, while the program shows it.
    xcb_window_t setUpWindow() {
        for (xcb_window_t w : x11.windowsOf(process.processId())) {
            if (x11.attributes(w).viewable && x11.title(w) == kSetUpTitle)
                return w;
        }
        return XCB_WINDOW_NONE;
    }

    // The status icon once the tray host has docked it: one of our windows that the tray host has taken
    // into a window of its own.
    xcb_window_t dockedIcon() {
        for (xcb_window_t w : x11.windowsOf(process.processId())) {
            xcb_window_t top = w;
            while (x11.parent(top) != x11.root() && x11.parent(top) != XCB_WINDOW_NONE)
                top = x11.parent(top);
            const auto owner = x11.property32(top, "_NET_WM_PID");
            const bool hostIsOther = owner.empty() || owner[0] != static_cast<uint32_t>(process.processId());
            if (top != w && hostIsOther && x11.attributes(w).viewable)
                return w;
        }
        return XCB_WINDOW_NONE;
    }

    // Whether the stage shows a figure: its corners are transparent and something in it is opaque (before
    // the first paint the window is all one colour). `content` gets what was captured.
    bool showsFigure(xcb_window_t stage, QImage* content = nullptr) {
        const QImage shown = x11.image(stage);
        if (content)
            *content = shown;
        if (shown.isNull())
            return false;
        const int right = shown.width() - 1;
        const int bottom = shown.height() - 1;
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
            if (qAlpha(shown.pixel(corner)) != 0)
                return false;
        }
        for (int y = 0; y < shown.height(); y += 4) {
            for (int x = 0; x < shown.width(); x += 4) {
                if (qAlpha(shown.pixel(x, y)) == 255)
                    return true;
            }
        }
        return false;
    }

    // Whether a tray host is on the display; a test that needs one skips without it, or fails under
    // `make test`, which starts one.
    bool trayHostHere() {
        if (x11.selectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_WINDOW_NONE)
            return true;
        if (qEnvironmentVariable("TAVRIN_REQUIRE_TRAY") == QLatin1String("1"))
            ADD_FAILURE() << "no tray host on the display (make test starts trayer)";
        return false;
    }

    // Starts tavrin in the private HOME with no session bus, so its status icon must use the XEmbed
    // tray of the X server's tray host.
    void launch(const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
        if (adjust)
            adjust(environment);
        process.setProcessEnvironment(environment);
        process.start(binary(), {});
        ASSERT_TRUE(process.waitForStarted(waitLimit(10'000))) << process.errorString().toStdString();
    }

    // The stage: the viewable top-level window of the process (not the set-up window of a first launch).
    xcb_window_t waitForStage() {
        xcb_window_t stage = XCB_WINDOW_NONE;
        const bool shown = waitUntil(
            [&] {
                for (xcb_window_t w : x11.windowsOf(process.processId())) {
                    if (x11.parent(w) == x11.root() && x11.attributes(w).viewable &&
                        !x11.attributes(w).overrideRedirect && x11.title(w) != kSetUpTitle) {
                        stage = w;
                        return true;
                    }
                }
                return process.state() == QProcess::NotRunning;
            },
            30'000); // generous: a loaded CI machine renders the first 3D frame slowly
        EXPECT_TRUE(shown && stage != XCB_WINDOW_NONE)
            << "no stage window; tavrin said: " << process.readAllStandardError().toStdString();
        return stage;
    }

    // Waits for the process to end; its exit code, or -1 after a crash or a time-out.
    // The program's exit code once it has ended, or -1 when it did not end in time or ended by a signal
    // (then what it wrote to its standard error is printed, to tell why).
    int waitForExit() {
        const bool ended = process.waitForFinished(waitLimit(30'000));
        if (ended && process.exitStatus() == QProcess::NormalExit)
            return process.exitCode();
        const QByteArray said = process.readAllStandardError();
        ADD_FAILURE() << (ended ? "tavrin ended by signal " + std::to_string(process.exitCode())
                                : std::string("tavrin did not end in time"))
                      << "; the end of its standard error:\n"
                      << said.right(4000).toStdString();
        return -1;
    }

    TempHome home;
    X11 x11;
    QProcess process;
};

TEST_F(TavrinGuiTest, StageIsAFloatingTransparentPanelAtTheBottomRightThatTakesNoFocus) {
    launch();
    const xcb_window_t stage = waitForStage();
    ASSERT_NE(stage, XCB_WINDOW_NONE);

    const auto states = x11.property32(stage, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE",
                              "_NET_WM_STATE_STICKY"})
        EXPECT_NE(std::find(states.begin(), states.end(), x11.atom(state)), states.end()) << state;
    EXPECT_EQ(x11.property32(stage, "_NET_WM_DESKTOP"), std::vector<uint32_t>{0xFFFFFFFFu});

    // ICCCM WM_HINTS: flags, input, …; the input hint is set and false, and WM_TAKE_FOCUS is not offered.
    const auto hints = x11.property32(stage, "WM_HINTS");
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & 1u);
    EXPECT_EQ(hints[1], 0u);
    const auto protocols = x11.property32(stage, "WM_PROTOCOLS");
    EXPECT_EQ(std::find(protocols.begin(), protocols.end(), x11.atom("WM_TAKE_FOCUS")), protocols.end());

    // 260 × 364 at the bottom right: 12 from the right edge, 8 above the bottom.
    const QRect frame = x11.frame(stage);
    EXPECT_EQ(frame.size(), QSize(260, 364));
    EXPECT_EQ(frame.right(), x11.screen().width_in_pixels - 1 - 12);
    EXPECT_EQ(frame.bottom(), x11.screen().height_in_pixels - 1 - 8);

    // A 32-bit ARGB window whose corner is transparent once the figure is painted.
    EXPECT_EQ(x11.depthOfVisual(x11.attributes(stage).visual), 32);
    QImage content;
    EXPECT_TRUE(waitUntil([&] { return showsFigure(stage, &content); }, 30'000))
        << "the stage never showed a figure on a transparent ground";
    if (const QString shot = qEnvironmentVariable("TAVRIN_SCREENSHOT"); !shot.isEmpty())
        overCheckerboard(content).save(shot);

    // A click on the stage leaves the keyboard focus where it was: with the set-up window of this first
    // launch, which comes after the stage's first frame and the media framework's start, and takes the
    // keyboard.
    ASSERT_TRUE(waitUntil(
        [&] {
            const xcb_window_t setUp = setUpWindow();
            return setUp != XCB_WINDOW_NONE && x11.focus() == setUp;
        },
        30'000));
    const xcb_window_t before = x11.focus();
    const QPoint middle = frame.center();
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(x11.ping(stage)) << "tavrin did not answer a ping after the click";
    EXPECT_EQ(x11.focus(), before);
    EXPECT_NE(x11.focus(), stage);

    process.terminate();
    EXPECT_EQ(waitForExit(), 0);
}

// The set-up window comes after the stage's first frame and the media framework's start, just before
// the status icon: once the icon is docked, a launch that shows no set-up window shows none.
TEST_F(TavrinGuiTest, TheSetUpWindowOpensAtTheFirstLaunchOnly) {
    if (!trayHostHere())
        GTEST_SKIP() << "no tray host on the display; start trayer to run this test";
    const auto setUpShown = [&] { return setUpWindow() != XCB_WINDOW_NONE; };
    launch();
    ASSERT_NE(waitForStage(), XCB_WINDOW_NONE);
    EXPECT_TRUE(waitUntil(setUpShown, 30'000)) << "a first launch shows set-up";
    process.terminate();
    EXPECT_EQ(waitForExit(), 0);

    QDir().mkpath(QFileInfo(settingsFile()).absolutePath());
    QFile settings(settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(R"({"setupDone": true})");
    settings.close();
    launch();
    ASSERT_NE(waitForStage(), XCB_WINDOW_NONE);
    ASSERT_TRUE(waitUntil([&] { return dockedIcon() != XCB_WINDOW_NONE; }, 30'000))
        << "the status icon was not docked in the tray host";
    EXPECT_FALSE(setUpShown()) << "set-up was done before";
    process.terminate();
    EXPECT_EQ(waitForExit(), 0);
}

TEST_F(TavrinGuiTest, SavedHeightSizesTheStage) {
    writeFile(settingsFile(), R"({"height": 700})");
    launch();
    const xcb_window_t stage = waitForStage();
    ASSERT_NE(stage, XCB_WINDOW_NONE);
    const QRect frame = x11.frame(stage);
    EXPECT_EQ(frame.size(), QSize(500, 700));
    EXPECT_EQ(frame.right(), x11.screen().width_in_pixels - 1 - 12);
    process.terminate();
    EXPECT_EQ(waitForExit(), 0);
}

TEST_F(TavrinGuiTest, StatusIconSitsInTheTrayHostAndItsMenuQuits) {
    if (!trayHostHere())
        GTEST_SKIP() << "no tray host on the display; start trayer to run this test";
    const xcb_window_t tray = x11.selectionOwner("_NET_SYSTEM_TRAY_S0");
    // The tray host asks for a colour that nothing else on the display uses.
    const QColor asked(0xd0, 0x30, 0x90);
    x11.setTrayForeground(tray, asked);
    const auto forget = qScopeGuard([&] { x11.setTrayForeground(tray, std::nullopt); });
    // Set up already: on a first launch the set-up window comes after the first frame, late on a busy
    // machine, and taking the keyboard it closes the status menu open at that moment.
    writeFile(settingsFile(), R"({"setupDone": true})");
    launch();
    ASSERT_NE(waitForStage(), XCB_WINDOW_NONE);

    // The icon comes after the stage's first frame and the media framework's start.
    xcb_window_t icon = XCB_WINDOW_NONE;
    ASSERT_TRUE(waitUntil([&] { return (icon = dockedIcon()) != XCB_WINDOW_NONE; }, 30'000))
        << "the status icon was not docked in the tray host";
    const QRect iconFrame = x11.frame(icon);
    EXPECT_GE(iconFrame.width(), 16);
    EXPECT_GE(iconFrame.height(), 16);
    // The glyph shows in the tray, in the colour the tray asked for.
    const auto inAskedColour = [&] {
        const QImage shown = x11.image(icon);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if ((shown.pixel(x, y) & 0xffffff) == (asked.rgb() & 0xffffff))
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(inAskedColour, 10'000)) << "the status icon's glyph is not shown";

    // A click opens the menu card: a new top-level window of ours, as wide as the card and its shadow.
    const QPoint middle = iconFrame.center();
    const auto shownWindows = [&] {
        std::set<xcb_window_t> shown;
        for (xcb_window_t w : x11.windowsOf(process.processId()))
            if (x11.parent(w) == x11.root() && x11.attributes(w).viewable)
                shown.insert(w);
        return shown;
    };
    const std::set<xcb_window_t> before = shownWindows();
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
    xcb_window_t card = XCB_WINDOW_NONE;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (xcb_window_t w : shownWindows())
                if (!before.count(w) && x11.frame(w).width() >= 360 && x11.frame(w).width() <= 440)
                    card = w;
            return card != XCB_WINDOW_NONE;
        },
        10'000))
        << "the menu card did not open";
    // It takes the keyboard: Escape closes it.
    const auto focused = [&] {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
        return xdotool.waitForFinished(waitLimit(10'000)) &&
               xdotool.readAllStandardOutput().trimmed().toULong() == static_cast<unsigned long>(card);
    };
    ASSERT_TRUE(waitUntil(focused, 10'000)) << "the menu card has the keyboard";
    ASSERT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitUntil([&] { return !x11.attributes(card).viewable; }, 10'000)) << "Escape";

    // Right click opens the status menu; "Quit" is its last item. It is clicked with the pointer: the
    // pointer's press goes to the window under it as soon as the menu is on screen, where a key would
    // reach the menu only once it has taken the keyboard, which a busy machine makes it do later.
    // A card that closed takes the keyboard away from the application, and Qt lets the application go
    // only a moment later (in case another of its windows takes the keyboard); a menu opened in
    // that moment is closed again as it goes. On a busy machine the right click can land in it: then
    // the menu does not stay, and the click is made once more, as a person would.
    xcb_window_t menu = XCB_WINDOW_NONE;
    const auto openMenu = [&] {
        if (!run(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                  QStringLiteral("click"), QStringLiteral("3")}))
            return false;
        return waitUntil(
            [&] {
                for (xcb_window_t w : x11.windowsOf(process.processId())) {
                    const auto a = x11.attributes(w);
                    if (a.viewable && a.overrideRedirect && x11.frame(w).height() > 100)
                        menu = w;
                }
                return menu != XCB_WINDOW_NONE;
            },
            10'000);
    };
    ASSERT_TRUE(openMenu() || openMenu()) << "the status menu did not open";
    const QRect menuFrame = x11.frame(menu);
    ASSERT_TRUE(
        run(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(menuFrame.center().x()),
             QString::number(menuFrame.bottom() - 10), QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_EQ(waitForExit(), 0) << process.readAllStandardError().toStdString();
}

// A window under the stage gets the clicks that land beside the character; a click on the character
// starts a call; a termination signal during the call hangs it up and ends the program in bounded time.
TEST_F(TavrinGuiTest, ClicksBesideTheCharacterPassThroughAndOneOnItTalks) {
    // The maker's backend: it takes the connection and never answers, so the call stays connecting.
    QTcpServer backend;
    ASSERT_TRUE(backend.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&backend, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = backend.nextPendingConnection())
            held.emplace_back(socket);
    });
    // Under the stage's corner, mapped first so that the stage lies above it.
    struct Beneath final : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } beneath;
    beneath.setWindowFlags(Qt::FramelessWindowHint);
    beneath.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(600, 400, 0, 0));
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath, waitLimit(5000)));

    writeFile(settingsFile(), R"({"setupDone": true})");
    launch([&](QProcessEnvironment& environment) {
        environment.insert(QStringLiteral("TAVRIN_BACKEND_URL"),
                           QStringLiteral("http://127.0.0.1:%1").arg(backend.serverPort()));
    });
    const xcb_window_t stage = waitForStage();
    ASSERT_NE(stage, XCB_WINDOW_NONE);
    const QRect frame = x11.frame(stage);
    ASSERT_TRUE(beneath.geometry().contains(frame));
    ASSERT_TRUE(waitUntil([&] { return showsFigure(stage); }, 30'000)) << "the stage never showed a figure";

    // The click-through follows the pointer 30 times a second: the click waits until the stage's input
    // shape has caught up with the pointer, as a person's pointer arrives before it clicks.
    const auto clickAt = [&](QPoint at, bool stageTakesIt) {
        ASSERT_TRUE(run(QStringLiteral("xdotool"),
                        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
        ASSERT_TRUE(waitUntil([&] { return x11.takesInputAt(stage, at) == stageTakesIt; }, 10'000))
            << (stageTakesIt ? "the stage never took the pointer over the character"
                             : "the stage kept the pointer beside the character");
        ASSERT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}));
    };
    // Above the rail, left of the character: nothing of the stage is there.
    clickAt(frame.topLeft() + QPoint(frame.width() / 10, frame.height() / 4), false);
    EXPECT_TRUE(waitUntil([&] { return beneath.presses == 1; }, 5000)) << "the click did not pass through";
    EXPECT_TRUE(held.empty());

    clickAt(QPoint(frame.center().x(), frame.top() + frame.height() * 11 / 20), true); // the character's body
    EXPECT_TRUE(waitUntil([&] { return !held.empty(); }, 10'000))
        << "the click on the character started no call";
    EXPECT_EQ(beneath.presses, 1);

    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(waitLimit(10'000)))
        << "quitting during a call must not wait for the backend";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(TavrinGuiTest, AWholeBodyCharacterStandsOnTheFloorAndWalksToAPointerThatRestsFarAway) {
    const auto pointTo = [](QPoint at) {
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    };
    const int width = x11.screen().width_in_pixels;
    const int height = x11.screen().height_in_pixels;
    ASSERT_TRUE(pointTo({width - 140, height - 200})); // over where the stage will stand: nothing to follow
    writeFile(settingsFile(), R"({"setupDone": true, "character": "chief-of-staff"})");
    launch();
    const xcb_window_t stage = waitForStage();
    ASSERT_NE(stage, XCB_WINDOW_NONE);

    // The corner puts the panel 8 points above the screen's bottom; the walker lets it down to the floor.
    EXPECT_TRUE(waitUntil([&] { return x11.frame(stage).bottom() == height - 1 - 4; }, 20'000))
        << "the stage stays at " << x11.frame(stage).bottom();
    const int before = x11.frame(stage).x();

    // A pointer that comes to rest far to the left: the character walks over, along the floor.
    ASSERT_TRUE(pointTo({60, height / 2}));
    std::vector<QRect> seen;
    EXPECT_TRUE(waitUntil(
        [&] {
            seen.push_back(x11.frame(stage));
            return seen.back().x() < before - 100;
        },
        20'000))
        << "the stage stays at x " << x11.frame(stage).x();
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i].x(), seen[i - 1].x()) << "it walks one way";
    EXPECT_EQ(seen.back().bottom(), height - 1 - 4);

    process.terminate();
    EXPECT_EQ(waitForExit(), 0);
}

TEST_F(TavrinGuiTest, TerminationSignalsQuitCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        launch();
        ASSERT_NE(waitForStage(), XCB_WINDOW_NONE);
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        EXPECT_EQ(waitForExit(), 0) << process.readAllStandardError().toStdString();
    }
}

TEST_F(TavrinGuiTest, WithoutADisplayItSaysSoAndFails) {
    const struct {
        const char* name;
        std::optional<QString> display;
        const char* says;
    } cases[] = {
        {"DISPLAY unset", std::nullopt, "DISPLAY is not set"},
        {"no server there", QStringLiteral(":4321"), "cannot open the display \":4321\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch([&](QProcessEnvironment& environment) {
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            if (c.display)
                environment.insert(QStringLiteral("DISPLAY"), *c.display);
            else
                environment.remove(QStringLiteral("DISPLAY"));
        });
        ASSERT_TRUE(process.waitForFinished(waitLimit(10'000)));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit); // not a crash
        EXPECT_NE(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardError().contains(c.says));
    }
}

TEST_F(TavrinGuiTest, StartsOverOldDataAndABrokenSettingsFileLosingNothing) {
    writeFile(home.dataHome() + QStringLiteral("/Plim/store.key"), "old key");
    writeFile(home.documents() + QStringLiteral("/Plim/notes.md"), "old notes");
    writeFile(settingsFile(), "{ this is not json");
    launch();
    const xcb_window_t stage = waitForStage();
    ASSERT_NE(stage, XCB_WINDOW_NONE);
    EXPECT_EQ(x11.frame(stage).size(), QSize(260, 364)); // the broken file's values are not used
    process.terminate();
    EXPECT_EQ(waitForExit(), 0);

    QFile key(home.dataHome() + QStringLiteral("/Tavrin/store.key"));
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), "old key");
    EXPECT_TRUE(QFileInfo::exists(home.documents() + QStringLiteral("/Tavrin/notes.md")));
    EXPECT_FALSE(QFileInfo::exists(home.dataHome() + QStringLiteral("/Plim")));

    const QDir config(home.configHome() + QStringLiteral("/Tavrin"));
    const QStringList aside = config.entryList({QStringLiteral("defaults.json.corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(config.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{ this is not json");
}

} // namespace
