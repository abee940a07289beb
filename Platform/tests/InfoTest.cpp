#include "Platform/Info/Info.h"

#include "Platform/SystemLog/SystemLog.h"
#include "testing/ScopedEnv.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace Info = Platform::Info;
using tavrin::testing::ScopedEnv;

namespace {

// Points the resources folder at a temporary one holding `infoJson` (none when nullopt) and forgets
// whatever Info had loaded before; forgets it again afterwards, so later tests load the real file.
class InfoTest : public ::testing::Test {
protected:
    void useInfoFile(const std::optional<QByteArray>& infoJson) {
        if (infoJson) {
            QFile file(dir.filePath(QStringLiteral("Info.json")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*infoJson);
        }
        resources.emplace("TAVRIN_RESOURCES", dir.path().toUtf8());
        Info::reloadForTesting();
    }
    void TearDown() override {
        resources.reset();
        Info::reloadForTesting();
    }

    QTemporaryDir dir;
    std::optional<ScopedEnv> resources;
};

TEST(InfoNames, EnvironmentNameIsTavrinAndTheKeyInUpperSnakeCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"MemoryURL", "TAVRIN_MEMORY_URL"},
        {"BackendURL", "TAVRIN_BACKEND_URL"},
        {"CFBundleName", "TAVRIN_CF_BUNDLE_NAME"},
        {"CFBundleShortVersionString", "TAVRIN_CF_BUNDLE_SHORT_VERSION_STRING"},
        {"relay", "TAVRIN_RELAY"},
        {"Relay2Host", "TAVRIN_RELAY2_HOST"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(Info::environmentName(QLatin1String(key)), QLatin1String(expected)) << key;
}

TEST_F(InfoTest, ValuesComeFromTheFileOverBuiltInsAndTheEnvironmentOverBoth) {
    useInfoFile(
        R"({"MemoryURL": "https://memory.example/", "CFBundleShortVersionString": "9.9", "Count": 3})");
    EXPECT_EQ(Info::string(QStringLiteral("MemoryURL")), QStringLiteral("https://memory.example/"));
    EXPECT_EQ(Info::string(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("9.9"));
    EXPECT_EQ(Info::string(QStringLiteral("CFBundleName")), QStringLiteral("Tavrin")); // built in
    EXPECT_EQ(Info::value(QStringLiteral("Count")).toInt(), 3);
    EXPECT_FALSE(Info::string(QStringLiteral("Count")).has_value()); // not a string
    EXPECT_TRUE(Info::value(QStringLiteral("Missing")).isUndefined());

    ScopedEnv memory("TAVRIN_MEMORY_URL", QByteArray("http://127.0.0.1:4567/"));
    EXPECT_EQ(Info::url(QStringLiteral("MemoryURL")), QUrl(QStringLiteral("http://127.0.0.1:4567/")));
    ScopedEnv count("TAVRIN_COUNT", QByteArray("7"));
    EXPECT_EQ(Info::value(QStringLiteral("Count")).toString(), QStringLiteral("7"));
}

TEST_F(InfoTest, UrlIsGivenOnlyForAnAbsoluteAddress) {
    useInfoFile(R"({"Empty": "", "Relative": "v1/session", "NoHost": "file:///tmp/x", "Spaces": "http://a b/",
                    "Good": "https://backend.example:8443/api/"})");
    for (const char* key : {"Empty", "Relative", "NoHost", "Spaces", "Absent"})
        EXPECT_FALSE(Info::url(QLatin1String(key)).has_value()) << key;
    EXPECT_EQ(Info::url(QStringLiteral("Good")), QUrl(QStringLiteral("https://backend.example:8443/api/")));
    // An override that is set but empty hides the file's value.
    ScopedEnv empty("TAVRIN_GOOD", QByteArray());
    EXPECT_FALSE(Info::url(QStringLiteral("Good")).has_value());
}

TEST_F(InfoTest, ServiceUrlIsHttpsOrPlainHttpOnlyToThisMachine) {
    useInfoFile(R"({"Secure": "https://backend.example/", "Loopback4": "http://127.0.0.1:4567/",
                    "Loopback8": "http://127.1.2.3/", "Loopback6": "http://[::1]:99/",
                    "LocalName": "http://LOCALHOST:80/", "Plain": "http://backend.example/",
                    "Socket": "ws://127.0.0.1/", "Files": "file://host/tmp"})");
    for (const char* key : {"Secure", "Loopback4", "Loopback8", "Loopback6", "LocalName"})
        EXPECT_EQ(Info::serviceUrl(QLatin1String(key)), Info::url(QLatin1String(key))) << key;
    for (const char* key : {"Plain", "Socket", "Files"}) {
        Platform::MemorySink log;
        EXPECT_FALSE(Info::serviceUrl(QLatin1String(key)).has_value()) << key;
        EXPECT_TRUE(log.contains(QLatin1String(key) + QStringLiteral(" is not an https address"))) << key;
        EXPECT_FALSE(log.contains(QStringLiteral("backend.example"))) << key;
    }
    Platform::MemorySink log;
    EXPECT_FALSE(Info::serviceUrl(QStringLiteral("Absent")).has_value());
    EXPECT_TRUE(log.records().empty());
}

// An address not yet set, or still a placeholder, is told apart from one that is set: the program can
// then say which setting is missing instead of blaming the network.
TEST_F(InfoTest, ServiceUrlStateTellsUnsetAndPlaceholderAddressesApart) {
    using State = Info::AddressState;
    useInfoFile(R"({"Empty": "", "Real": "https://api.tavrin.app/", "Loopback": "http://127.0.0.1:4567/",
                    "Sample": "https://api.tavrin.example/", "Upper": "https://API.EXAMPLE.COM/v1",
                    "Invalid": "https://backend.invalid", "LooksLike": "https://myexample.com/",
                    "ExampleDir": "https://tavrin.app/example/", "Plain": "http://backend.tavrin.app/",
                    "Number": 3})");
    const struct {
        const char* key;
        State state;
    } cases[] = {
        {"Absent", State::unset},     {"Empty", State::unset},           {"Number", State::unset},
        {"Real", State::set},         {"Loopback", State::set},          {"LooksLike", State::set},
        {"ExampleDir", State::set},   {"Sample", State::placeholder},    {"Upper", State::placeholder},
        {"Invalid", State::placeholder}, {"Plain", State::refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Info::serviceUrlState(QLatin1String(c.key)), c.state) << c.key;
    ScopedEnv hidden("TAVRIN_REAL", QByteArray());
    EXPECT_EQ(Info::serviceUrlState(QStringLiteral("Real")), State::unset) << "an empty override hides it";
}

TEST_F(InfoTest, UnreadableOrMalformedFileFallsBackToBuiltInsWithALogLine) {
    const struct {
        const char* name;
        std::optional<QByteArray> content;
        const char* logged;
    } cases[] = {
        {"missing", std::nullopt, "Info.json unreadable"},
        {"not JSON", QByteArray("{\"MemoryURL\": "), "Info.json is not a JSON object"},
        {"an array", QByteArray("[1, 2]"), "Info.json is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.filePath(QStringLiteral("Info.json")));
        useInfoFile(c.content);
        Platform::MemorySink log;
        EXPECT_EQ(Info::string(QStringLiteral("CFBundleName")), QStringLiteral("Tavrin"));
        EXPECT_FALSE(Info::string(QStringLiteral("MemoryURL")).has_value());
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].severity, Platform::LogSeverity::warning);
        EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.messages().join(u'\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("using built-in values")));
        // Read once: a second look neither reloads nor logs again.
        EXPECT_EQ(Info::string(QStringLiteral("CFBundleName")), QStringLiteral("Tavrin"));
        EXPECT_EQ(log.records().size(), 1u);
    }
}

TEST(InfoShipped, TheProgramsOwnInfoFileLoadsCleanly) {
    Info::reloadForTesting();
    Platform::MemorySink log;
    EXPECT_EQ(Info::string(QStringLiteral("CFBundleName")), QStringLiteral("Tavrin"));
    EXPECT_TRUE(Info::value(QStringLiteral("MemoryURL")).isString());
    EXPECT_TRUE(log.records().empty()) << log.messages().join(u'\n').toStdString();
}

} // namespace
