// Opening apps, sites and searches by a spoken target.

#include "PlimMac/Computer/AppOpener.h"

#include "ComputerTestSupport.h"
#include "testing/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <deque>
#include <gtest/gtest.h>

using Platform::Desktop::Application;
using Request = Platform::Desktop::RecordingDesktopOpener::Request;

namespace {

// Without an id, one is derived from the name: "Text Editor" gives "text-editor.desktop". Tests
// that tell apps apart by id pass their own.
Application app(const char* name, const char* id = nullptr) {
    Application a;
    a.name = QString::fromUtf8(name);
    a.id = id ? QString::fromUtf8(id)
              : a.name.toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".desktop");
    a.exec = QStringLiteral("true");
    return a;
}

// Points the XDG application and configuration folders at a temporary tree for one test.
class DesktopFolders {
public:
    // Member initialisation has already made the temporary folder when this body runs, so root()
    // is valid here. XDG_CURRENT_DESKTOP gets no value, to keep the desktop that runs the tests
    // from influencing the choice of defaults.
    DesktopFolders() {
        m_env.emplace_back("XDG_DATA_HOME", (root() + QStringLiteral("/data-home")).toUtf8());
        m_env.emplace_back("XDG_DATA_DIRS", (root() + QStringLiteral("/data-dir")).toUtf8());
        m_env.emplace_back("XDG_CONFIG_HOME", (root() + QStringLiteral("/config-home")).toUtf8());
        m_env.emplace_back("XDG_CONFIG_DIRS", (root() + QStringLiteral("/config-dir")).toUtf8());
        m_env.emplace_back("XDG_CURRENT_DESKTOP", std::nullopt);
    }
    [[nodiscard]] QString root() const { return m_dir.path(); }

    // Exec is the name in lower case without spaces, so "Text Editor" gives "texteditor %U". extra
    // follows directly after that line, so it must bring its own line breaks.
    void entry(const QString& id, const QString& name, const QString& extra = {}) const {
        file(QStringLiteral("/data-dir/applications/") + id,
             QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name + QStringLiteral("\nExec=") +
                 name.toLower().remove(QLatin1Char(' ')) + QStringLiteral(" %U\n") + extra);
    }
    // relative starts with a slash because it is appended to root() as it is. The parent folders
    // are made first, since opening a file for writing doesn't create them.
    void file(const QString& relative, const QString& text) const {
        const QString path = root() + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8());
    }

private:
    // Declared before m_env and so destroyed after it: the folders still exist while the
    // environment entries are being taken down.
    QTemporaryDir m_dir;
    // A deque never moves its elements when one is added at the end, so each ScopedEnv stays where
    // it was built.
    std::deque<tavrin::testing::ScopedEnv> m_env;
};

} // namespace

TEST(AppOpenerWebURL, TakesAddressesAndBareDomainsButNotSentencesOrVersions) {
    // The accepted cases cover surrounding blanks, a kept "http", an added "https", and a host put
    // in lower case while the path keeps its capitals. The rejected ones are a number with a dot,
    // a sentence ending in one, a last part containing a digit, and a name without a dot.
    const struct {
        const char* text;
        const char* url; // nullptr: no address
    } cases[] = {
        {"HTTPS://Example.com/Path?q=1", "https://example.com/Path?q=1"},
        {"  http://news.example.org\t", "http://news.example.org"},
        {"example.com/recipes/soup", "https://example.com/recipes/soup"},
        {"wikipedia.org", "https://wikipedia.org"},
        {"1.5", nullptr},
        {"open the report.", nullptr},
        {"notes.txt2", nullptr},
        {"localhost", nullptr},
    };
    for (const auto& c : cases) {
        // value_or turns a missing address into an empty one, so a wrong result fails the
        // comparison and the loop goes on to the next case.
        const auto url = AppOpener::webURL(QString::fromUtf8(c.text));
        if (!c.url)
            EXPECT_FALSE(url.has_value()) << c.text;
        else
            EXPECT_EQ(url.value_or(QUrl()).toString(), QString::fromUtf8(c.url)) << c.text;
    }
}

TEST(AppOpenerFindApp, MatchesExactlyThenByWordsThenByPrefixThenByContainingAndPrefersShortNames) {
    // The names are chosen to compete: "Terminal" and "Terminator" share a beginning and differ in
    // length, 8 against 10, and "Code Installer" shares a word with "Visual Studio Code". The two
    // installers must never be found, not even by "installer", which one of them contains.
    const QList<Application> installed{app("Visual Studio Code"),
                                       app("Code Installer"),
                                       app("Terminal"),
                                       app("Terminator"),
                                       app("Text Editor"),
                                       app("Settings"),
                                       app("Firefox Web Browser"),
                                       app("Calculator Install Helper")};
    const struct {
        const char* spoken;
        const char* found; // nullptr: none
    } cases[] = {
        {"VS Code.app", "Visual Studio Code"}, // ".app" removed, then the alias
        {"studio code", "Visual Studio Code"}, // by its words
        {"termin", "Terminal"},                // both begin with it: the shorter name
        {"fox", "Firefox Web Browser"},        // contains
        {"text editor", "Text Editor"},
        {"settings", "Settings"}, // the usual name is missing here, so the spoken one is tried
        {"calculator", nullptr},  // its only app is an installer
        {"installer", nullptr},
        {"   ", nullptr},
        {"!!", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = AppOpener::findApp(QString::fromUtf8(c.spoken), installed);
        if (!c.found)
            EXPECT_FALSE(found.has_value())
                << c.spoken << " found " << found.value_or(Application()).name.toStdString();
        else
            EXPECT_EQ(found.value_or(Application()).name, QString::fromUtf8(c.found)) << c.spoken;
    }
}

TEST(AppOpenerFindApp, TiesGoToTheAppListedFirst) {
    // Both names have six letters and match "mail" equally well, so only their order can decide.
    // "Mail B" stands first so that sorting by name or id would give the wrong answer.
    const QList<Application> installed{app("Mail B", "b.desktop"), app("Mail A", "a.desktop")};
    EXPECT_EQ(AppOpener::findApp(QStringLiteral("mail"), installed)->id, QStringLiteral("b.desktop"));
}

TEST(AppOpenerOpen, OpensTheBrowserAddressesAppsAndSearchesAndSaysWhat) {
    DesktopFolders folders;
    // Firefox ESR also handles https but isn't named as the default. Answering "Chromium"
    // therefore shows that mimeapps.list was followed and not just the first browser found.
    folders.entry(QStringLiteral("firefox-esr.desktop"), QStringLiteral("Firefox ESR"),
                  QStringLiteral("MimeType=text/html;x-scheme-handler/https;\n"));
    folders.entry(QStringLiteral("chromium.desktop"), QStringLiteral("Chromium"),
                  QStringLiteral("MimeType=x-scheme-handler/https;\n"));
    folders.entry(QStringLiteral("org.gnome.TextEditor.desktop"), QStringLiteral("Text Editor"));
    // No entry exists for missing.desktop, so the lookup has to pass over it and take the next id
    // in the list.
    folders.file(
        QStringLiteral("/config-home/mimeapps.list"),
        QStringLiteral("[Default Applications]\nx-scheme-handler/https=missing.desktop;chromium.desktop\n"));
    Platform::Desktop::RecordingDesktopOpener opener;

    const struct {
        const char* target;
        const char* answer;
        // The fields are kind, address, app id and app name. App requests leave the address empty,
        // and address requests leave id and name empty.
        Request request;
    } cases[] = {
        {"internet",
         "Opened Chromium.",
         {Request::Kind::app, {}, QStringLiteral("chromium.desktop"), QStringLiteral("Chromium")}},
        {"THE BROWSER",
         "Opened Chromium.",
         {Request::Kind::app, {}, QStringLiteral("chromium.desktop"), QStringLiteral("Chromium")}},
        {"Example.com/menu",
         "Opened example.com in the browser.",
         {Request::Kind::url, QUrl(QStringLiteral("https://example.com/menu")), {}, {}}},
        {"text editor",
         "Opened Text Editor.",
         {Request::Kind::app,
          {},
          QStringLiteral("org.gnome.TextEditor.desktop"),
          QStringLiteral("Text Editor")}},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the comparison below also proves that exactly one request was
        // made.
        opener.clear();
        const auto outcome = AppOpener::openOnComputer(QString::fromUtf8(c.target), opener);
        EXPECT_EQ(outcome, (AvatarSession::ToolOutcome{QString::fromUtf8(c.answer), false, false}))
            << c.target;
        EXPECT_EQ(opener.requests(), QList<Request>{c.request}) << c.target;
    }

    opener.clear();
    // "+" and "&" have meanings of their own in a query: left as they are, "&" would split the
    // text in two and "+" could be read as a space.
    const auto search = AppOpener::openOnComputer(QStringLiteral("C++ & Rust tips"), opener);
    EXPECT_EQ(search.text, QStringLiteral("Searched the web for C++ & Rust tips."));
    // An assertion rather than an expectation, because first() below must not run on an empty
    // list.
    ASSERT_EQ(opener.requests().size(), 1);
    const QUrl url = opener.requests().first().url;
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/search"));
    // A single item shows that the "&" did not start a second one; the encoded form below shows
    // "+" as %2B and the space as %20.
    EXPECT_EQ(QUrlQuery(url).queryItems(QUrl::FullyDecoded).size(), 1);
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
              QStringLiteral("C++ & Rust tips"));
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded).contains(QStringLiteral("q=C%2B%2B%20%26%20Rust%20tips")));

    EXPECT_EQ(AppOpener::openOnComputer(QString(), opener),
              (AvatarSession::ToolOutcome{QStringLiteral("Say what to open."), true, false}));
}

// An address or a search that nothing on the desktop could open is an error the agent hears, never
// "Opened".
TEST(AppOpenerOpen, AnAddressNothingCouldOpenIsReportedAsNotOpened) {
    DesktopFolders folders;
    Platform::Desktop::RecordingDesktopOpener opener;
    // The opener still records each request but reports that nothing opened it.
    opener.opens = false;
    // The message names the host alone, without the path "/menu".
    EXPECT_EQ(AppOpener::openOnComputer(QStringLiteral("example.com/menu"), opener),
              (AvatarSession::ToolOutcome{
                  QStringLiteral("Couldn't open example.com: nothing on this desktop opens web addresses."),
                  true, false}));
    EXPECT_EQ(AppOpener::openOnComputer(QStringLiteral("rust tips"), opener),
              (AvatarSession::ToolOutcome{
                  QStringLiteral(
                      "Couldn't search the web for rust tips: nothing on this desktop opens web addresses."),
                  true, false}));
    // Nothing was cleared in between, so the address and the search were each tried once and
    // neither was repeated after failing.
    EXPECT_EQ(opener.requests().size(), 2);
}

TEST(AppOpenerOpen, WithoutAKnownBrowserTheWordIsOpenedAsItIs) {
    // Never used by name, but it must live through the test: it points the lookup at empty
    // folders, so no installed browser is found and the word becomes a search.
    DesktopFolders folders;
    Platform::Desktop::RecordingDesktopOpener opener;
    EXPECT_EQ(AppOpener::openOnComputer(QStringLiteral("browser"), opener).text,
              QStringLiteral("Searched the web for browser."));
}
