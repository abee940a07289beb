// The programs this one starts get the user's environment: what this program set for itself is taken
// back out, what the user had is kept, and the program itself still sees its own settings.

#include "Platform/Process/Children.h"

#include "testing/TempHome.h"
#include "testing/Waits.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using tavrin::testing::waitLimit;
using tavrin::testing::waitUntil;

namespace {

struct Case {
    const char* name;
    std::optional<QByteArray> users; // the user's value when this program started; none: unset
};

// Each variable the test sets for this program, as the user had it.
const Case kCases[] = {
    {"TAVRIN_TEST_CHILD_NOT_THE_USERS", std::nullopt},
    {"TAVRIN_TEST_CHILD_THE_USERS", QByteArray("the user's value")},
    {"TAVRIN_TEST_CHILD_THE_USERS_EMPTY", QByteArray()},
};

// "NAME=value" lines as `env` prints them.
std::optional<QByteArray> valueIn(const QByteArray& printed, const char* name) {
    const QByteArray prefix = QByteArray(name) + '=';
    for (const QByteArray& line : printed.split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return std::nullopt;
}

class ChildrenTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("TAVRIN_TEST_CHILD_KEPT", "kept");
        for (const Case& c : kCases) {
            if (c.users)
                qputenv(c.name, *c.users);
            else
                qunsetenv(c.name);
            Platform::Children::setForThisProgram(c.name, "this program's own");
            // Set again: the user's value is still the one from before the first time.
            Platform::Children::setForThisProgram(c.name, "this program's own");
        }
    }
    void TearDown() override {
        for (const Case& c : kCases)
            qunsetenv(c.name);
        qunsetenv("TAVRIN_TEST_CHILD_KEPT");
    }

    // What a program started in `environment` sees.
    static void expectTheUsers(const QByteArray& printed) {
        for (const Case& c : kCases) {
            EXPECT_EQ(valueIn(printed, c.name), c.users) << c.name;
            EXPECT_EQ(qgetenv(c.name), QByteArray("this program's own"))
                << c.name << ": this program keeps it";
        }
        EXPECT_EQ(valueIn(printed, "TAVRIN_TEST_CHILD_KEPT"), QByteArray("kept"));
    }
};

TEST_F(ChildrenTest, AProgramStartedInTheChildEnvironmentSeesTheUsersEnvironment) {
    QProcess env;
    env.setProcessEnvironment(Platform::Children::environment());
    env.start(QStringLiteral("env"), {});
    ASSERT_TRUE(env.waitForFinished(waitLimit(5000)));
    expectTheUsers(env.readAllStandardOutput());
}

TEST_F(ChildrenTest, ADetachedProgramSeesTheUsersEnvironment) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString done = folder.filePath(QStringLiteral("done"));
    ASSERT_TRUE(Platform::Children::startDetached(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("env > printed && touch done")},
        folder.path()));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(done); }, 5000));
    QFile printed(folder.filePath(QStringLiteral("printed")));
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    expectTheUsers(printed.readAll());
}

} // namespace
