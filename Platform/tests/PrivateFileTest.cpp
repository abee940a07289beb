/*
 * Checks that PrivateFile::write leaves the given bytes in an owner-only file, and that a failure
 * is reported without damage to what was there. Each test works in its fixture's own temporary
 * folder and reads the result back through plain system and Qt calls.
 */
#include "Platform/Files/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace PrivateFile = Platform::PrivateFile;

namespace {

// Keeps the permission bits and drops the file type, so a regular file compares as 0600. A failed
// stat gives 0, which matches no expected mode.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The marker tells a file that cannot be opened from an empty one.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class PrivateFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(PrivateFileTest, NewFileAndMissingFoldersAreMadeOwnerOnlyWhateverTheUmask) {
    const mode_t previous = ::umask(0); // the widest umask: a plain create would give 0666
    const QString path = dir.filePath(QStringLiteral("a/b/store.key"));
    QString error;
    // Kept in a variable so that the umask, which holds for the whole process, is restored before
    // an assertion can leave the test.
    const bool ok = PrivateFile::write(path, "secret", &error);
    ::umask(previous);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(contentOf(path), "secret");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("a/b"))).entryList(QDir::Files),
              QStringList{QStringLiteral("store.key")});
}

TEST_F(PrivateFileTest, AnExistingWideFileIsReplacedByAnOwnerOnlyOne) {
    const QString path = dir.filePath(QStringLiteral("store.key"));
    {
        QFile wide(path);
        ASSERT_TRUE(wide.open(QIODevice::WriteOnly));
        // Longer than the new content, so an overwrite without truncation would leave a visible
        // tail.
        wide.write("OLD KEY, MUCH LONGER THAN THE NEW ONE");
        wide.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    ASSERT_EQ(modeOf(path), 0644u);
    ASSERT_TRUE(PrivateFile::write(path, "new"));
    EXPECT_EQ(contentOf(path), "new");
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(PrivateFileTest, AFailedReplaceLeavesTheTargetAndNoTemporaryBehind) {
    // A folder where the file should be cannot be replaced by a rename (also not by root).
    const QString path = dir.filePath(QStringLiteral("store.key"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    QString error;
    EXPECT_FALSE(PrivateFile::write(path, "new", &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Couldn't replace ") + path)) << error.toStdString();
    // The message may name the path but must not repeat the content that was to be written.
    EXPECT_FALSE(error.contains(QStringLiteral("new")));
    EXPECT_TRUE(QFileInfo(path).isDir());
    // Hidden files are listed too, so a temporary with a leading dot would be found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST_F(PrivateFileTest, AFolderThatCannotBeMadeIsReported) {
    const QString blocker = dir.filePath(QStringLiteral("plain"));
    // A regular file in the middle of the path: no folder can be made below it.
    ASSERT_TRUE(PrivateFile::write(blocker, "x"));
    QString error;
    EXPECT_FALSE(PrivateFile::write(blocker + QStringLiteral("/sub/store.key"), "new", &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Couldn't make the folder "))) << error.toStdString();
}

} // namespace
