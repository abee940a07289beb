// cmake/TavrinTestSuites.cmake: the tests ctest sees for a unit test executable, one per GoogleTest
// suite, read from the program's --gtest_list_tests. The program here is a stand-in that prints a made-up
// list; ctest shows what it registered (--show-only=json-v1).

#include "testing/Waits.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tavrin::testing::waitLimit;

namespace {

// Suites of every kind GoogleTest lists: plain, an instantiation of a parameterised suite (whose values
// may hold brackets and semicolons), a typed one, disabled ones and disabled cases.
const char* const kListing = R"(Plain.
  One
  Two
Prefix/Param.
  Case/0  # GetParam() = [a;b]
  Case/1  # GetParam() = "x]==] y"
Typed/0.  # TypeParam = std::pair<int, int>
  Works
DISABLED_Off.
  Never
Some.
  DISABLED_Later
  Now
AllOff.
  DISABLED_A
  DISABLED_B
Long.
  A
  B
  C
  D
)";

class TestSuitesScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        write(QStringLiteral("listing"), kListing);
        write(QStringLiteral("program"), "#!/bin/sh\n[ \"$1\" = --gtest_list_tests ] && exec cat \"$(dirname \"$0\")/listing\"\nexit 1\n");
        QFile(dir.filePath(QStringLiteral("program"))).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        // What the include file that tavrin_add_tests writes does, for a case limit of 120 s up to 300 s.
        write(QStringLiteral("CTestTestfile.cmake"),
              QStringLiteral("include([==[%1/cmake/TavrinTestSuites.cmake]==])\n"
                             "tavrin_write_suite_tests(EXECUTABLE [==[%2/program]==] EMULATOR /usr/bin/env\n"
                             "  WORKING_DIRECTORY [==[%2]==] OUTPUT [==[%2/suites.cmake]==]\n"
                             "  CASE_TIMEOUT 120 TIMEOUT_CEILING 300 LIST_TIMEOUT 60\n"
                             "  PROPERTIES LABELS unit ENVIRONMENT_MODIFICATION "
                             "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0)\n"
                             "include([==[%2/suites.cmake]==])\n")
                  .arg(qEnvironmentVariable("TAVRIN_SOURCE_DIR"), dir.path())
                  .toUtf8());
    }

    void write(const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // The tests ctest registered, by name, in its order.
    QJsonArray tests() {
        QProcess ctest;
        ctest.setWorkingDirectory(dir.path());
        ctest.start(QStringLiteral("ctest"), {QStringLiteral("--show-only=json-v1")});
        EXPECT_TRUE(ctest.waitForFinished(waitLimit(60'000)));
        EXPECT_EQ(ctest.exitCode(), 0) << ctest.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(ctest.readAllStandardOutput()).object().value(QStringLiteral("tests")).toArray();
    }

    static QJsonValue property(const QJsonObject& test, const char* name) {
        for (const QJsonValue& p : test.value(QStringLiteral("properties")).toArray())
            if (p[QStringLiteral("name")].toString() == QLatin1String(name))
                return p[QStringLiteral("value")];
        return {};
    }

    QTemporaryDir dir;
};

TEST_F(TestSuitesScript, RegistersEachSuiteOnceToRunItsCasesInOneProcess) {
    const struct {
        const char* name;
        bool disabled;
        double timeout; // 120 s a case that runs, up to 300
    } expected[] = {
        {"Plain", false, 240},  {"Prefix/Param", false, 240}, {"Typed/0", false, 120}, {"DISABLED_Off", true, 120},
        {"Some", false, 120},   {"AllOff", true, 120},        {"Long", false, 300},
    };
    const QJsonArray registered = tests();
    ASSERT_EQ(registered.size(), std::size(expected));
    for (qsizetype i = 0; i < registered.size(); ++i) {
        const QJsonObject test = registered[i].toObject();
        const auto& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(test[QStringLiteral("name")].toString(), QLatin1String(want.name));
        EXPECT_EQ(test[QStringLiteral("command")].toArray().toVariantList(),
                  QVariantList({QStringLiteral("/usr/bin/env"), dir.filePath(QStringLiteral("program")),
                                QStringLiteral("--gtest_filter=%1.*").arg(QLatin1String(want.name))}));
        EXPECT_EQ(property(test, "DISABLED").toBool(), want.disabled);
        EXPECT_EQ(property(test, "TIMEOUT").toDouble(), want.timeout);
        EXPECT_EQ(property(test, "LABELS").toArray().toVariantList(), QVariantList({QStringLiteral("unit")}));
        EXPECT_EQ(property(test, "ENVIRONMENT_MODIFICATION").toArray().toVariantList(),
                  QVariantList({QStringLiteral("ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0")}));
        EXPECT_EQ(property(test, "SKIP_RETURN_CODE").toInt(), 77) << "a suite whose every case skipped";
        EXPECT_EQ(property(test, "WORKING_DIRECTORY").toString(), dir.path());
        EXPECT_LT(property(test, "COST").toDouble(), 10) << "after the GUI tests";
    }
    EXPECT_GT(property(registered[6].toObject(), "COST").toDouble(), property(registered[0].toObject(), "COST").toDouble())
        << "the suite of more cases starts first";
}

} // namespace
