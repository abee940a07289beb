/*
 * Runs the folder migration on directories in temporary places and compares whole trees before and
 * after. A test writes a Tree to disk under the old name, the new name or both, migrates, then
 * reads the result back into a Tree, so a lost, added or altered entry fails the comparison. Inode
 * numbers tell a rename from a copy, which the trees alone can't. The fixture gives each test a
 * fresh base folder; the last test goes through migrateDataFolders() and a temporary home instead.
 */
#include "PlimMac/App/DataMigration.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace {

// A folder tree written as "relative path" → content; a path ending in "/" is an empty folder.
using Tree = std::map<QString, QByteArray>;

// Adds to what is already under `root`, so a test can call it again for a second tree. A failed
// ASSERT leaves this helper alone, not the test that called it.
void write(const QString& root, const Tree& tree) {
    for (const auto& [path, content] : tree) {
        const QString full = root + QLatin1Char('/') + path;
        if (path.endsWith(QLatin1Char('/'))) {
            ASSERT_TRUE(QDir().mkpath(full));
            continue;
        }
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).absolutePath()));
        // Local to the loop body, so the file is flushed and closed before the migration touches
        // it.
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
}

// Every file (with its content) and empty folder under `root`; hidden ones included.
Tree read(const QString& root) {
    Tree tree;
    // QDir::System makes the listing include links whose target doesn't exist. Links to folders
    // are listed but not entered, since FollowSymlinks isn't set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString full = it.next();
        const QString relative = QDir(root).relativeFilePath(full);
        const QFileInfo info(full);
        // Must come before isDir(), which follows links and would take a link to a folder for the
        // folder itself.
        if (info.isSymLink()) {
            tree[relative] = "-> " + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            // A folder with contents gets no entry of its own, since its files' paths imply it:
            // "plans/2024/plan.json" reads back as that one key, and an empty folder as "empty/".
            // That keeps the result comparable with the Tree given to write().
            if (QDir(full).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                tree[relative + QLatin1Char('/')] = {};
        } else {
            QFile file(full);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            tree[relative] = file.readAll();
        }
    }
    return tree;
}

// A rename within one file system keeps the inode number, a copy gets a new one. lstat looks at
// the entry itself, not at a link's target; 0 means it could not be read.
ino_t inode(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

class DataMigrationTest : public ::testing::Test {
protected:
    QString base() const { return dir.path(); }
    QString plim() const { return dir.filePath(QStringLiteral("Plim")); }
    QString tavrin() const { return dir.filePath(QStringLiteral("Tavrin")); }

    QTemporaryDir dir;
};

TEST_F(DataMigrationTest, OnlyTheLegacyFolderIsMovedWholeWithEverythingInIt) {
    const Tree old{{QStringLiteral("store.key"), "k"},
                   {QStringLiteral(".hidden"), "h"},
                   {QStringLiteral("plans/2024/plan.json"), "{}"},
                   {QStringLiteral("empty/"), {}}};
    write(plim(), old);
    // The target is relative, so the link leads to the `plans` beside it, wherever the folder
    // goes.
    ASSERT_TRUE(QFile::link(QStringLiteral("plans"), plim() + QStringLiteral("/link")));
    const ino_t folder = inode(plim());

    migrateDataFolder(base());

    EXPECT_FALSE(QFileInfo::exists(plim()));
    EXPECT_EQ(inode(tavrin()), folder); // one rename, not a copy
    Tree expected = old;
    // symLinkTarget() gives an absolute path even for a relative link, so the expected target lies
    // under the new folder.
    expected[QStringLiteral("link")] = "-> " + (tavrin() + QStringLiteral("/plans")).toUtf8();
    EXPECT_EQ(read(tavrin()), expected);
}

TEST_F(DataMigrationTest, ExistingFolderIsNeverOverwrittenAndClashesStayBehind) {
    // One entry for each case: a file and a folder with free names, which move, a file whose name
    // is taken, and a folder present on both sides. `shared` is not merged: old-inner.txt stays
    // behind although its own name is free in the new `shared`.
    write(plim(), {{QStringLiteral("only-old.txt"), "old"},
                   {QStringLiteral("both.txt"), "old version"},
                   {QStringLiteral("sub/deep.txt"), "deep"},
                   {QStringLiteral("shared/old-inner.txt"), "old inner"}});
    write(tavrin(), {{QStringLiteral("both.txt"), "new version"},
                     {QStringLiteral("only-new.txt"), "new"},
                     {QStringLiteral("shared/new-inner.txt"), "new inner"}});

    migrateDataFolder(base());

    EXPECT_EQ(read(tavrin()), (Tree{{QStringLiteral("both.txt"), "new version"},
                                    {QStringLiteral("only-new.txt"), "new"},
                                    {QStringLiteral("only-old.txt"), "old"},
                                    {QStringLiteral("sub/deep.txt"), "deep"},
                                    {QStringLiteral("shared/new-inner.txt"), "new inner"}}));
    // What could not move stays where it was, so nothing is lost; the folder is kept for it.
    EXPECT_EQ(read(plim()), (Tree{{QStringLiteral("both.txt"), "old version"},
                                  {QStringLiteral("shared/old-inner.txt"), "old inner"}}));
}

TEST_F(DataMigrationTest, LegacyFolderIsRemovedOnceEverythingHasMoved) {
    // The hidden file matters: if the migration overlooked it, the old folder would not be empty
    // and could not go.
    write(plim(), {{QStringLiteral("a.txt"), "a"}, {QStringLiteral(".b"), "b"}});
    write(tavrin(), {{QStringLiteral("c.txt"), "c"}});
    migrateDataFolder(base());
    EXPECT_FALSE(QFileInfo::exists(plim()));
    EXPECT_EQ(
        read(tavrin()),
        (Tree{{QStringLiteral("a.txt"), "a"}, {QStringLiteral(".b"), "b"}, {QStringLiteral("c.txt"), "c"}}));

    // An empty legacy folder beside an existing one just goes.
    ASSERT_TRUE(QDir().mkpath(plim()));
    migrateDataFolder(base());
    EXPECT_FALSE(QFileInfo::exists(plim()));
}

TEST_F(DataMigrationTest, NamesTakenByAnyKindOfEntryStay) {
    write(plim(), {{QStringLiteral("dangling"), "old"}, {QStringLiteral("folder-vs-file"), "old file"}});
    write(tavrin(), {{QStringLiteral("folder-vs-file/inner"), "x"}});
    // QFileInfo::exists() follows links and reports false for this one, so a check by that alone
    // would take the name for free, and a rename would then replace the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/target"), tavrin() + QStringLiteral("/dangling")));
    migrateDataFolder(base());
    EXPECT_EQ(read(plim()),
              (Tree{{QStringLiteral("dangling"), "old"}, {QStringLiteral("folder-vs-file"), "old file"}}));
    EXPECT_TRUE(QFileInfo(tavrin() + QStringLiteral("/dangling")).isSymLink());
}

TEST_F(DataMigrationTest, NothingHappensWithoutALegacyFolder) {
    const struct {
        const char* name;
        Tree before;
    } cases[] = {
        {"neither exists", {}},
        {"only Tavrin", {{QStringLiteral("Tavrin/a.txt"), "a"}}},
        {"Plim is a file", {{QStringLiteral("Plim"), "not a folder"}}},
    };
    // Each case has its own base folder, and its starting tree is also the expected result. The
    // file named Plim shows that the name alone does not start a move.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        write(root.path(), c.before);
        migrateDataFolder(root.path());
        EXPECT_EQ(read(root.path()), c.before);
    }
    // A base folder that does not exist is not made.
    const QString missing = dir.filePath(QStringLiteral("no-such-base"));
    migrateDataFolder(missing);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(DataMigrationTest, TavrinAsAFileKeepsEveryLegacyEntry) {
    write(plim(), {{QStringLiteral("a.txt"), "a"}});
    // A plain file holds the new name, so the old folder can neither be renamed to it nor moved
    // into it entry by entry. Both are expected unchanged.
    write(base(), {{QStringLiteral("Tavrin"), "a file in the way"}});
    migrateDataFolder(base());
    EXPECT_EQ(read(base()),
              (Tree{{QStringLiteral("Plim/a.txt"), "a"}, {QStringLiteral("Tavrin"), "a file in the way"}}));
}

TEST(DataMigration, BothUserFoldersAreMigrated) {
    // Redirects the home for the whole test, so migrateDataFolders(), which takes no path, works
    // on these folders. The data and documents folders each hold a Plim of their own, and both
    // must move.
    const tavrin::testing::TempHome home;
    write(home.dataHome(), {{QStringLiteral("Plim/store.key"), "key"}});
    write(home.documents(), {{QStringLiteral("Plim/Work/report.md"), "# Report"}});
    migrateDataFolders();
    EXPECT_EQ(read(home.dataHome()), (Tree{{QStringLiteral("Tavrin/store.key"), "key"}}));
    EXPECT_EQ(read(home.documents()), (Tree{{QStringLiteral("Tavrin/Work/report.md"), "# Report"}}));
}

} // namespace
