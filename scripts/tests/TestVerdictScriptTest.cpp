// scripts/test-verdict.sh: the verdict on a run of the suite, read from a made-up ctest log (and the
// sanitizer reports of its attempts). A second attempt forgives only a crash (a crash inside an outside
// library, in the sanitizer build) and LeakSanitizer's own failure; each test that needed one is listed
// with the GoogleTest cases that failed in it.

#include "testing/Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using tavrin::testing::waitLimit;

namespace {

// One attempt at a test as ctest prints it with --output-on-failure: the status line, then the output of
// a failed attempt.
QByteArray attempt(const char* test, const char* status, const char* output = "") {
    return QByteArray("1/9 Test #3: ") + test + " ......................" + status + "\n" + output + "\n";
}
const char* const kPassed = "   Passed    0.07 sec";
const char* const kFailed = "***Failed    0.52 sec";
const char* const kSegFault = "***Exception: SegFault  0.31 sec";
const char* const kTimeout = "***Timeout 240.02 sec";

// A suite whose second case failed an assertion.
const char* const kSecondCaseFailed = R"([==========] Running 3 tests from 1 test suite.
[ RUN      ] Plans.StartsAPlan
[       OK ] Plans.StartsAPlan (3 ms)
[ RUN      ] Plans.EndsAPlan
Plans/tests/PlansTest.cpp:41: Failure
Expected equality of these values:
[  FAILED  ] Plans.EndsAPlan (2 ms)
[ RUN      ] Plans.KeepsAPlan
[       OK ] Plans.KeepsAPlan (1 ms)
[==========] 3 tests from 1 test suite ran. (7 ms total)
[  PASSED  ] 2 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Plans.EndsAPlan

 1 FAILED TEST
)";

// A suite whose second case started and never ended: the process crashed there, or was stopped.
const char* const kStoppedInSecondCase = R"([==========] Running 3 tests from 1 test suite.
[ RUN      ] Plans.StartsAPlan
[       OK ] Plans.StartsAPlan (3 ms)
[ RUN      ] Plans.EndsAPlan
)";

const char* const kTwoParameterisedCasesFailed = R"([ RUN      ] Rounds/Ballots.Count/0
[  FAILED  ] Rounds/Ballots.Count/0, where GetParam() = [a;b] (0 ms)
[ RUN      ] Rounds/Ballots.Count/1
[  SKIPPED ] Rounds/Ballots.Count/1 (0 ms)
[ RUN      ] Rounds/Ballots.Tally/0
[  FAILED  ] Rounds/Ballots.Tally/0, where GetParam() = 3 (0 ms)
[  FAILED  ] 2 tests, listed below:
[  FAILED  ] Rounds/Ballots.Count/0, where GetParam() = [a;b]
[  FAILED  ] Rounds/Ballots.Tally/0, where GetParam() = 3
)";

// Sanitizer reports, as an attempt leaves them (scripts/sanitize/attempt.sh).
const char* const kOutsideCrash = R"(==4242==ERROR: AddressSanitizer: SEGV on unknown address 0x000000000018 (pc 0x7f00 T23)
==4242==The signal is caused by a READ memory access.
    #0 0x7f01 in g_mutex_lock (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a0c1)
    #1 0x7f02 (/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstsctp.so+0x9b1e)
    #2 0x7f03 in start_thread nptl/pthread_create.c:442
    #3 0x7f04 in clone3 ../sysdeps/unix/sysv/linux/x86_64/clone3.S:81

AddressSanitizer can not provide additional info.
SUMMARY: AddressSanitizer: SEGV (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a0c1) in g_mutex_lock
)";
const char* const kCrashOfOurs = R"(==4242==ERROR: AddressSanitizer: SEGV on unknown address 0x000000000018 (pc 0x7f00 T23)
    #0 0x7f01 in g_mutex_lock (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a0c1)
    #1 0x5501 in Platform::stopPeerPipeline(_GstElement*) /src/Platform/Call/Peer.cpp:212
    #2 0x7f02 (/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstsctp.so+0x9b1e)
    #3 0x7f03 in start_thread nptl/pthread_create.c:442

SUMMARY: AddressSanitizer: SEGV (/lib/x86_64-linux-gnu/libglib-2.0.so.0+0x5a0c1) in g_mutex_lock
)";
const char* const kLeak = R"(==4242==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 24 byte(s) in 1 object(s) allocated from:
    #0 0x7f01 in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:95
    #1 0x5501 in Plans::start() /src/PlimMac/Plans/Plans.cpp:88

SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).
)";
const char* const kTracerCrashed = R"(Tracer caught signal 11: addr=0x7f0000001000 pc=0x4f3e20 sp=0x7f0000ffed00
==4242==LeakSanitizer has encountered a fatal error.
==4242==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1
==4242==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)
)";

struct Verdict {
    int exitCode = -1;
    QString out;
};

using Reports = std::vector<std::pair<const char*, const char*>>; // path under the reports folder → text

// Runs the script on the log, with ctest's exit status; with reports, as in the sanitizer build.
Verdict verdict(const QByteArray& log, int ctestStatus, const Reports* reports = nullptr) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("ctest.log")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(log);
    file.close();
    QStringList arguments{QString::fromUtf8(qgetenv("TAVRIN_SOURCE_DIR")) + QStringLiteral("/scripts/test-verdict.sh"),
                          file.fileName(), QString::number(ctestStatus)};
    if (reports) {
        const QDir root(dir.filePath(QStringLiteral("reports")));
        for (const char* folder : {"attempts", "outside"})
            EXPECT_TRUE(root.mkpath(QString::fromUtf8(folder)));
        for (const auto& [path, text] : *reports) {
            QFile report(root.filePath(QString::fromUtf8(path)));
            EXPECT_TRUE(QDir().mkpath(QFileInfo(report).path()));
            EXPECT_TRUE(report.open(QIODevice::WriteOnly));
            report.write(text);
        }
        arguments << root.path();
    }
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), arguments);
    EXPECT_TRUE(script.waitForFinished(waitLimit(30'000)));
    return {script.exitCode(), QString::fromUtf8(script.readAllStandardOutput())};
}

TEST(TestVerdictScript, ASecondAttemptForgivesACrashOnlyAndTheListNamesTheCasesThatFailed) {
    const struct {
        const char* name;
        QByteArray log;
        int ctestStatus;
        bool passes;
        QStringList printed; // each a line of the output
    } cases[] = {
        {"every test passed at its first attempt",
         attempt("Plans", kPassed) + attempt("Cast/HumanAsset.Loads/genie  # GetParam() = \"genie\"", kPassed) +
             "1/9 Test #5: Recorder .....................***Skipped   0.01 sec\n" +
             "1/9 Test #6: Old .......................***Not Run (Disabled)   0.00 sec\n",
         0,
         true,
         {}},
        {"a suite's case failed an assertion, and the second attempt passed",
         attempt("Plans", kFailed, kSecondCaseFailed) + attempt("Other", kPassed) + attempt("Plans", kPassed),
         0,
         false,
         {QStringLiteral("test: tests that needed a second attempt:"),
          QStringLiteral("  Plans (failed: a fault of the test or the code, never forgiven) — cases: "
                         "Plans.EndsAPlan"),
          QStringLiteral("test: a test passed only on its second attempt")}},
        {"a suite crashed in a case, and the second attempt passed: forgiven in the build without sanitizers",
         attempt("Plans", kSegFault, kStoppedInSecondCase) + attempt("Plans", kPassed),
         0,
         true,
         {QStringLiteral("  Plans (forgiven: a crash; the sanitizer build tells whether it was inside an outside "
                         "library) — cases: Plans.EndsAPlan (did not finish)")}},
        {"a suite timed out in a case, and the second attempt passed",
         attempt("Plans", kTimeout, kStoppedInSecondCase) + attempt("Plans", kPassed),
         0,
         false,
         {QStringLiteral("  Plans (failed: a fault of the test or the code, never forgiven) — cases: "
                         "Plans.EndsAPlan (did not finish)")}},
        {"parameterised cases of a suite failed at both attempts",
         attempt("Rounds/Ballots", kFailed, kTwoParameterisedCasesFailed) +
             attempt("Rounds/Ballots", kFailed, kTwoParameterisedCasesFailed),
         8,
         false,
         {QStringLiteral("test: tests that failed at every attempt:"),
          QStringLiteral("  Rounds/Ballots — cases: Rounds/Ballots.Count/0, Rounds/Ballots.Tally/0")}},
        {"a case in a process of its own, with a parameter, failed once: it names no other case",
         attempt("Cast/HumanGui.Stands/genie  # GetParam() = \"genie\"", kFailed,
                 "[ RUN      ] Cast/HumanGui.Stands/genie\n"
                 "[  FAILED  ] Cast/HumanGui.Stands/genie, where GetParam() = \"genie\" (4 ms)\n") +
             attempt("Cast/HumanGui.Stands/genie  # GetParam() = \"genie\"", kPassed),
         0,
         false,
         {QStringLiteral("  Cast/HumanGui.Stands/genie (failed: a fault of the test or the code, never forgiven)")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict run = verdict(c.log, c.ctestStatus);
        EXPECT_EQ(run.exitCode == 0, c.passes) << run.out.toStdString();
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : c.printed)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\nnot in:\n" << run.out.toStdString();
        if (c.printed.isEmpty()) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        }
    }
}

TEST(TestVerdictScript, InTheSanitizerBuildAnyReportFailsTheRunButTheTwoASecondAttemptMayForgive) {
    const QByteArray failedOnceCrashed = attempt("Plans", kFailed, kStoppedInSecondCase) + attempt("Plans", kPassed);
    const struct {
        const char* name;
        Reports reports;
        bool passes;
        QString printed; // a line of the output
    } cases[] = {
        {"a crash on a thread of an outside library named in outside-crashes",
         {{"attempts/Plans.a1B2c3/asan.4242", kOutsideCrash}},
         true,
         QStringLiteral("  Plans (forgiven: a crash inside an outside library) — cases: Plans.EndsAPlan (did not "
                        "finish)")},
        {"the same crash with a frame of ours on the stack",
         {{"attempts/Plans.a1B2c3/asan.4242", kCrashOfOurs}},
         false,
         QStringLiteral("== sanitizer report of Plans: never forgiven by a second attempt")},
        {"LeakSanitizer's tracer crashed at the exit",
         {{"attempts/Plans.a1B2c3/asan.4242", kTracerCrashed}},
         true,
         QStringLiteral("  Plans (forgiven: LeakSanitizer's own tracer crashed) — cases: Plans.EndsAPlan (did not "
                        "finish)")},
        {"a leak, whichever attempt reported it",
         {{"attempts/Plans.a1B2c3/asan.4242", kLeak}},
         false,
         QStringLiteral("== sanitizer report of Plans: never forgiven by a second attempt")},
        {"the reports of another test whose name begins the same are not this test's",
         {{"attempts/Plans.EndsAPlan.a1B2c3/asan.4242", kOutsideCrash}},
         false,
         QStringLiteral("  Plans (failed: a fault of the test or the code, never forgiven) — cases: "
                        "Plans.EndsAPlan (did not finish)")},
        {"a report written outside any test",
         {{"outside/asan.4242", kLeak}},
         false,
         QStringLiteral("== sanitizer report outside any test: asan.4242")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict run = verdict(failedOnceCrashed, 0, &c.reports);
        EXPECT_EQ(run.exitCode == 0, c.passes) << run.out.toStdString();
        EXPECT_TRUE(run.out.split(QLatin1Char('\n')).contains(c.printed))
            << c.printed.toStdString() << "\nnot in:\n"
            << run.out.toStdString();
    }
}

} // namespace
