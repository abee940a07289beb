// Installed applications from XDG desktop entries, their command lines and the default browser.

#include "Platform/Desktop/DesktopEntries.h"

#include "testing/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace Platform::Desktop;

namespace {

class XdgTree : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.emplace_back("XDG_DATA_HOME", path("home-data").toUtf8());
        m_env.emplace_back("XDG_DATA_DIRS", (path("share-a") + QLatin1Char(':') + path("share-b")).toUtf8());
        m_env.emplace_back("XDG_CONFIG_HOME", path("home-config").toUtf8());
        m_env.emplace_back("XDG_CONFIG_DIRS", path("etc-xdg").toUtf8());
        m_env.emplace_back("XDG_CURRENT_DESKTOP", QByteArray("Test:Other"));
    }
    [[nodiscard]] QString path(const char* relative) const { return m_dir.filePath(QLatin1String(relative)); }
    void write(const char* relative, const char* text) const {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    static QStringList names(const QList<Application>& apps) {
        QStringList out;
        for (const Application& a : apps)
            out << a.id + QLatin1Char('=') + a.name;
        return out;
    }

private:
    QTemporaryDir m_dir;
    std::deque<tavrin::testing::ScopedEnv> m_env;
};

} // namespace

TEST_F(XdgTree, ListsVisibleApplicationsFolderByFolderWithSubFolderIdsAndOverrides) {
    write("share-a/applications/zed.desktop", "[Desktop Entry]\nType=Application\nName=Zed\nExec=zed\n");
    write("share-a/applications/kde/konsole.desktop",
          "[Desktop Entry]\nType=Application\nName=Konsole\nExec=konsole\n");
    write("share-a/applications/apple.desktop",
          "[Desktop Entry]\nType=Application\nName=Apple\nExec=apple\n");
    write("share-a/applications/hidden.desktop",
          "[Desktop Entry]\nType=Application\nName=H\nExec=h\nNoDisplay=true\n");
    write("share-a/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://x\n");
    write("share-a/applications/noexec.desktop", "[Desktop Entry]\nType=Application\nName=N\n");
    write("share-b/applications/zed.desktop",
          "[Desktop Entry]\nType=Application\nName=Zed (system)\nExec=zed\n");
    write("home-data/applications/apple.desktop",
          "[Desktop Entry]\nType=Application\nName=My Apple\nExec=apple2\n");
    write("home-data/applications/gone.desktop",
          "[Desktop Entry]\nType=Application\nName=Gone\nExec=g\nHidden=true\n");
    write("share-b/applications/gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=g\n");
    write("share-b/applications/broken.desktop", "no group at all\nName=x\n");

    EXPECT_EQ(names(applications()), (QStringList{QStringLiteral("apple.desktop=My Apple"),
                                                  QStringLiteral("kde-konsole.desktop=Konsole"),
                                                  QStringLiteral("zed.desktop=Zed")}));
    EXPECT_EQ(application(QStringLiteral("kde-konsole.desktop"))->exec, QStringLiteral("konsole"));
    EXPECT_FALSE(application(QStringLiteral("gone.desktop")).has_value());
}

TEST_F(XdgTree, ReadsLocalizedNamesAndEscapedValues) {
    write("share-a/applications/files.desktop",
          "[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\nExec=nautilus\\s--new-window\n"
          "Icon=folder\nTerminal=true\n[Desktop Action New]\nName=Ignored\n");
    const auto entry = application(QStringLiteral("files.desktop"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, QStringLiteral("Files"));
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("de_AT")));
    EXPECT_EQ(application(QStringLiteral("files.desktop"))->name, QStringLiteral("Dateien"));
    QLocale::setDefault(before);
    EXPECT_EQ(entry->exec, QStringLiteral("nautilus --new-window"));
    EXPECT_TRUE(entry->terminal);
}

TEST_F(XdgTree, FindsTheDefaultApplicationOfATypeInTheStandardOrder) {
    write("share-a/applications/firefox.desktop",
          "[Desktop Entry]\nType=Application\nName=Firefox\nExec=firefox "
          "%u\nMimeType=x-scheme-handler/https;\n");
    write("share-a/applications/chromium.desktop",
          "[Desktop Entry]\nType=Application\nName=Chromium\nExec=chromium %U\n");
    EXPECT_EQ(defaultApplication(QStringLiteral("x-scheme-handler/https"))->name, QStringLiteral("Firefox"))
        << "without defaults: the first app that declares the type";

    write("share-b/applications/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=chromium.desktop\n");
    EXPECT_EQ(defaultApplication(QStringLiteral("x-scheme-handler/https"))->name, QStringLiteral("Chromium"));

    write("home-config/test-mimeapps.list",
          "[Added Associations]\nx-scheme-handler/https=chromium.desktop\n"
          "[Default Applications]\nx-scheme-handler/https=uninstalled.desktop;firefox.desktop;\n");
    EXPECT_EQ(defaultApplication(QStringLiteral("x-scheme-handler/https"))->name, QStringLiteral("Firefox"));
    EXPECT_FALSE(defaultApplication(QStringLiteral("x-scheme-handler/gopher")).has_value());
}

TEST(DesktopExec, SplitsQuotesAndExpandsFieldCodes) {
    const struct {
        const char* exec;
        QStringList args; // empty: unusable
    } cases[] = {
        {"gedit %U", {QStringLiteral("gedit")}},
        {"code --new-window %F", {QStringLiteral("code"), QStringLiteral("--new-window")}},
        {"\"/opt/My App/run\" --name %c %i",
         {QStringLiteral("/opt/My App/run"), QStringLiteral("--name"), QStringLiteral("My App"),
          QStringLiteral("--icon"), QStringLiteral("app-icon")}},
        {"sh -c \"echo \\\"hi\\\" \\$HOME\"",
         {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo \"hi\" $HOME")}},
        {"progress --percent=100%%", {QStringLiteral("progress"), QStringLiteral("--percent=100%")}},
        {"tool \"%u\"", {QStringLiteral("tool"), QStringLiteral("%u")}},
        {"\"unterminated", {}},
        {"%U", {}},
    };
    for (const auto& c : cases) {
        Application app;
        app.name = QStringLiteral("My App");
        app.icon = QStringLiteral("app-icon");
        app.exec = QString::fromUtf8(c.exec);
        const auto args = execArguments(app);
        if (c.args.isEmpty())
            EXPECT_FALSE(args.has_value()) << c.exec;
        else
            EXPECT_EQ(args.value_or(QStringList()), c.args) << c.exec;
    }
}
