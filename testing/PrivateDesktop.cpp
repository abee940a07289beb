/*
 * Brings up an Xvfb server, points DISPLAY at it and then starts openbox, each as a child process
 * whose start is confirmed by what the server or the pipe reports, not by a fixed delay. The order
 * matters, because the window manager and the xcb checks find the server through DISPLAY. Each
 * check opens its own xcb connection and closes it again. The compositor is a third child, started
 * and stopped on request. The pids are the state the steps share: zero or below means not running,
 * and the destructor stops the children in reverse order of starting.
 */
#include "testing/PrivateDesktop.h"

#include "testing/Waits.h"

#include <QByteArray>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace tavrin::testing {

namespace {

// Set as the constructor's last step, so a desktop with a problem does not become current; cleared
// by the destructor of that same object.
PrivateDesktop* g_current = nullptr;
// How long the private server and its programs may take to come up (stretched, testing/Waits.h).
std::chrono::milliseconds limit() {
    return waitLimit(std::chrono::milliseconds(20'000));
}

// Searches PATH for the program and passes on this process's environment as it is now, so a
// DISPLAY set earlier reaches the child. Gives -1 when posix_spawnp reports a failure.
pid_t spawn(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    // The pointers borrow the strings' own storage, so `arguments` must outlive the call below;
    // the cast is there because the C interface takes char*.
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Blocks until the child has exited and is reaped. The pid is reset to -1, so a second call does
// nothing and no signal goes to a number the system may have reused. The guard also keeps -1 away
// from kill(), which would take it as every process it may signal.
void stop(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Asks the server `check` until it answers true, or until the limit; false when it never did.
bool waitFor(const std::function<bool(xcb_connection_t*, xcb_window_t)>& check) {
    const auto until = std::chrono::steady_clock::now() + limit();
    while (std::chrono::steady_clock::now() < until) {
        // Every try needs a new connection, since a failed one stays in error. xcb_connect gives
        // an object even on failure, so both branches disconnect.
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c) == 0) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            const bool done = check(c, root);
            xcb_disconnect(c);
            if (done)
                return true;
        } else {
            xcb_disconnect(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A round trip to the server. The 0 asks it to create an unknown name, so NONE comes back only
// when there is no reply. xcb replies are allocated with malloc, hence std::free as the deleter.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool hasCompositor(xcb_connection_t* c) {
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "_NET_WM_CM_S0")), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// Whether the window manager manages a window mapped now: a small probe window is mapped until the
// manager marks it managed (WM_STATE), then destroyed. openbox names itself on the root window before
// it takes the windows it is asked to map, and a window mapped in between stays unmapped for good.
bool managesNewWindows() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    const auto until = std::chrono::steady_clock::now() + limit();
    bool managed = false;
    while (!managed && std::chrono::steady_clock::now() < until) {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, probe);
        xcb_flush(c);
        // A manager that has started takes a window within milliseconds; after a second, map anew.
        const auto attempt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!managed && std::chrono::steady_clock::now() < attempt) {
            // WM_STATE serves as both the property's name and its type. A window without the
            // property gives length 0, so a length above 0 is the manager's mark.
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(c, xcb_get_property(c, 0, probe, wmState, wmState, 0, 2), nullptr),
                &std::free);
            managed = reply && xcb_get_property_value_length(reply.get()) > 0;
            if (!managed)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        xcb_destroy_window(c, probe);
        xcb_flush(c);
    }
    xcb_disconnect(c);
    return managed;
}

} // namespace

PrivateDesktop::PrivateDesktop(QSize size) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        m_problem = QStringLiteral("no pipe for Xvfb");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child needs only the write end, which it inherits under the same number; that is why the
    // number can go to -displayfd as text.
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(size.width()) + "x" + std::to_string(size.height()) + "x24";
    // With -displayfd the server picks a free display itself and reports its number. -noreset
    // keeps it from resetting when its last client leaves, which the short connections of
    // waitFor() would otherwise bring about.
    m_server = spawn({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0", screen, "-nolisten",
                      "tcp", "-noreset", "+extension", "Composite"},
                     &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string number;
    // Reads up to the newline one byte at a time, with the limit applying to each byte. The parent
    // has closed its own write end, so a server that dies gives end of file at once. The text
    // "99\n" becomes "99", and DISPLAY ":99".
    pollfd wait{pipe[0], POLLIN, 0};
    char ch = 0;
    while (m_server > 0 && ::poll(&wait, 1, static_cast<int>(limit().count())) > 0 &&
           ::read(pipe[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    ::close(pipe[0]);
    if (number.empty()) {
        m_problem = QStringLiteral("Xvfb did not start");
        stop(m_server);
        return;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));

    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    m_windowManager = spawn({"openbox", "--sm-disable"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    const bool managed =
        m_windowManager > 0 && waitFor([](xcb_connection_t* c, xcb_window_t root) {
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(
                    c,
                    xcb_get_property(c, 0, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
                    nullptr),
                &std::free);
            // The property holds one 32-bit window id, so 4 bytes; when it is not set the length
            // is 0.
            return reply && xcb_get_property_value_length(reply.get()) == 4;
        });
    // The probe runs only after the manager has named itself. Each of the two waits has its own
    // limit.
    if (!managed || !managesNewWindows()) {
        m_problem = QStringLiteral("openbox did not start");
        return;
    }
    g_current = this;
}

PrivateDesktop::~PrivateDesktop() {
    if (g_current == this)
        g_current = nullptr;
    stop(m_compositor);
    stop(m_windowManager);
    stop(m_server);
}

PrivateDesktop* PrivateDesktop::current() {
    return g_current;
}

bool PrivateDesktop::startCompositor() {
    // While a compositor is already started, another call starts no second one and only repeats
    // the wait.
    if (m_compositor <= 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        m_compositor = spawn({"xcompmgr"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    return m_compositor > 0 && waitFor([](xcb_connection_t* c, xcb_window_t) { return hasCompositor(c); });
}

bool PrivateDesktop::stopCompositor() {
    // The process is gone after this line, but the server releases the selection only when it
    // notices the closed connection, so the state is still polled.
    stop(m_compositor);
    return waitFor([](xcb_connection_t* c, xcb_window_t) { return !hasCompositor(c); });
}

} // namespace tavrin::testing
