// scripts/deps.sh on machines that lack packages and on one that has them all. The package tools are
// stand-ins put first on PATH: `dpkg-query` answers from the test's list of missing and removed packages
// and records what it was asked; `apt-get`, `sudo` and `id` record their calls. Nothing is installed.

#include "testing/Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tavrin::testing::waitLimit;

namespace {

// dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' NAMES…: "ii" for an installed package, "rc" for
// one removed with its configuration left, nothing and exit status 1 for one it does not know.
const char* const kDpkgQuery = R"(#!/bin/sh
status=0
for arg in "$@"; do
  case "$arg" in -*) continue ;; esac
  echo "$arg" >>"$STUB_DIR/queried"
  if grep -qx "$arg" "$STUB_DIR/missing"; then
    echo "dpkg-query: no packages found matching $arg" >&2
    status=1
  elif grep -qx "$arg" "$STUB_DIR/removed"; then
    echo "$arg rc "
  else
    echo "$arg ii "
  fi
done
exit $status
)";

const char* const kAptGet = R"(#!/bin/sh
echo "apt-get $*" >>"$STUB_DIR/calls"
)";

const char* const kSudo = R"(#!/bin/sh
echo "sudo" >>"$STUB_DIR/calls"
exec "$@"
)";

const char* const kId = R"(#!/bin/sh
echo 1000
)";

class DepsScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stubs.isValid());
        write(QStringLiteral("dpkg-query"), kDpkgQuery, true);
        write(QStringLiteral("apt-get"), kAptGet, true);
        write(QStringLiteral("sudo"), kSudo, true);
        write(QStringLiteral("id"), kId, true);
    }

    void write(const QString& name, const QByteArray& content, bool executable = false) {
        QFile file(stubs.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    [[nodiscard]] QStringList lines(const QString& name) const {
        QFile file(stubs.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Runs the script on a machine where `missing` are unknown to dpkg and `removed` are removed.
    void run(const QStringList& missing, const QStringList& removed = {}) {
        write(QStringLiteral("missing"), missing.join(QLatin1Char('\n')).toUtf8() + '\n');
        write(QStringLiteral("removed"), removed.join(QLatin1Char('\n')).toUtf8() + '\n');
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), stubs.path() + QStringLiteral(":/usr/bin:/bin"));
        env.insert(QStringLiteral("STUB_DIR"), stubs.path());
        QProcess script;
        script.setProcessEnvironment(env);
        script.start(QStringLiteral("bash"),
                     {qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/scripts/deps.sh")});
        ASSERT_TRUE(script.waitForFinished(waitLimit(30000)));
        exitCode = script.exitCode();
        printed = QString::fromUtf8(script.readAllStandardOutput());
        errors = QString::fromUtf8(script.readAllStandardError());
    }
    // The packages handed to `apt-get install`, or none when it was not called.
    [[nodiscard]] QStringList installed() const {
        for (const QString& call : lines(QStringLiteral("calls")))
            if (call.startsWith(QStringLiteral("apt-get install ")))
                return call.split(QLatin1Char(' ')).mid(5); // apt-get install -y -qq --no-install-recommends
        return {};
    }

    QTemporaryDir stubs;
    int exitCode = -1;
    QString printed;
    QString errors;
};

TEST_F(DepsScript, InstallsExactlyWhatIsMissingAndSaysSo) {
    struct Case {
        const char* name;
        QStringList missing;
        QStringList removed;
    };
    const QList<Case> cases{
        {"one package unknown to dpkg", {QStringLiteral("xdotool")}, {}},
        {"one package removed, its configuration left", {}, {QStringLiteral("trayer")}},
        {"one of each", {QStringLiteral("cmake")}, {QStringLiteral("libzip-dev")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(stubs.filePath(QStringLiteral("calls")));
        run(c.missing, c.removed);
        EXPECT_EQ(exitCode, 0) << errors.toStdString();
        QStringList expected = c.missing + c.removed;
        QStringList got = installed();
        expected.sort();
        got.sort();
        EXPECT_EQ(got, expected);
        EXPECT_EQ(
            lines(QStringLiteral("calls")),
            QStringList({QStringLiteral("sudo"), QStringLiteral("apt-get update -qq"), QStringLiteral("sudo"),
                         QStringLiteral("apt-get install -y -qq --no-install-recommends ") +
                             installed().join(QLatin1Char(' '))}))
            << "not root: through sudo, after a package list update";
        EXPECT_EQ(printed.trimmed(),
                  QStringLiteral("deps: installing ") + installed().join(QLatin1Char(' ')));
    }
}

TEST_F(DepsScript, OnAnEmptyMachineInstallsEveryPackageItAskedAbout) {
    run({});
    const QStringList all = lines(QStringLiteral("queried"));
    ASSERT_GT(all.size(), 10);
    QFile::remove(stubs.filePath(QStringLiteral("queried")));
    run(all);
    EXPECT_EQ(exitCode, 0) << errors.toStdString();
    EXPECT_EQ(installed(), all);
}

TEST_F(DepsScript, OnACompleteMachineInstallsNothing) {
    run({});
    EXPECT_EQ(exitCode, 0) << errors.toStdString();
    EXPECT_TRUE(lines(QStringLiteral("calls")).isEmpty());
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_FALSE(lines(QStringLiteral("queried")).isEmpty()) << "it did ask";
}

} // namespace
