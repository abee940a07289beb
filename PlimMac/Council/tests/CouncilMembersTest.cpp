#include "CouncilTestSupport.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QFile>
#include <gtest/gtest.h>

using council_test::thrownBy;
using council_test::writeCouncilFile;

namespace {

const QString kNotSetUp = QStringLiteral("The council isn't set up on this computer yet (no council.json in "
                                         "Tavrin's data folder, ~/.local/share/Tavrin).");
const QString kNoMembers = QStringLiteral("council.json has no members list.");

QList<CouncilMember> parse(const char* json) {
    return CouncilMembers::parse(QByteArray(json));
}

TEST(CouncilMembers, LivesInTheApplicationSupportFolder) {
    EXPECT_EQ(CouncilMembers::configPath(),
              Platform::Paths::applicationSupport() + QStringLiteral("/council.json"));
}

TEST(CouncilMembers, AMissingFileMeansTheCouncilIsNotSetUp) {
    QFile::remove(CouncilMembers::configPath());
    EXPECT_EQ(thrownBy([] { CouncilMembers::loadMembers(); }), kNotSetUp);
}

TEST(CouncilMembers, ADocumentWithoutAMembersListOfObjectsIsRefused) {
    const char* documents[] = {
        "",
        "not json",
        "[]",
        R"("members")",
        R"({"council": []})",
        R"({"members": {}})",
        R"({"members": [{"name": "Ada", "url": "http://a", "model": "m"}, "Bo"]})",
        R"({"members": [null]})",
    };
    for (const char* document : documents)
        EXPECT_EQ(thrownBy([&] { parse(document); }), kNoMembers) << document;
}

TEST(CouncilMembers, ReadsEveryFieldAndItsDefaults) {
    const auto members = parse(R"({
        "version": 3,
        "members": [
          {"name": "Ada", "url": "https://ada.example/v1/chat/completions", "model": "big",
           "extra": {"temperature": 0.2, "top": [1, 2]}, "headers": {"x-api-key": "k1", "X-Org": "o"},
           "auth": "gcloud", "tokensField": "max_completion_tokens", "colour": "blue"},
          {"name": "", "url": "http://127.0.0.1:9/x", "model": ""}
        ]})");
    ASSERT_EQ(members.size(), 2);
    const CouncilMember& ada = members[0];
    EXPECT_EQ(ada.name, QStringLiteral("Ada"));
    EXPECT_EQ(ada.url, QUrl(QStringLiteral("https://ada.example/v1/chat/completions")));
    EXPECT_EQ(ada.model, QStringLiteral("big"));
    EXPECT_EQ(ada.extra, QByteArray(R"({"temperature":0.2,"top":[1,2]})"));
    EXPECT_EQ(ada.headers.size(), 2);
    EXPECT_EQ(ada.headers.value(QStringLiteral("x-api-key")), QStringLiteral("k1"));
    EXPECT_TRUE(ada.usesGcloud);
    EXPECT_EQ(ada.tokensField, QStringLiteral("max_completion_tokens"));

    const CouncilMember& plain = members[1];
    EXPECT_EQ(plain.name, QString());
    EXPECT_EQ(plain.extra, QByteArray("{}"));
    EXPECT_TRUE(plain.headers.isEmpty());
    EXPECT_FALSE(plain.usesGcloud);
    EXPECT_EQ(plain.tokensField, QStringLiteral("max_tokens"));
}

TEST(CouncilMembers, OptionalKeysOfTheWrongTypeFallBackToDefaults) {
    const auto members = parse(R"({"members": [
          {"name": "A", "url": "http://a/", "model": "m", "extra": [1], "headers": {"a": "1", "b": "2", "c": 3},
           "auth": "GCloud", "tokensField": 7},
          {"name": "B", "url": "http://b/", "model": "m", "headers": "x", "auth": true, "tokensField": ""}
        ]})");
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].extra, QByteArray("{}"));
    EXPECT_TRUE(members[0].headers.isEmpty()) << "one non-text value drops every header";
    EXPECT_FALSE(members[0].usesGcloud) << "auth is compared with its letter case";
    EXPECT_EQ(members[0].tokensField, QStringLiteral("max_tokens"));
    EXPECT_TRUE(members[1].headers.isEmpty());
    EXPECT_FALSE(members[1].usesGcloud);
    EXPECT_EQ(members[1].tokensField, QString()) << "an empty text is still used";
}

TEST(CouncilMembers, SkipsUnusableEntriesAndLogsWhyWithoutTheirSecrets) {
    Platform::MemorySink log;
    const auto members = parse(R"({"members": [
          {"name": "NoUrl", "model": "m"},
          {"name": "Spaced", "url": "http://a b/?key=SECRET-IN-URL", "model": "m", "headers": {"k": "SECRET-IN-HEADER"}},
          {"name": "Good", "url": "http://good/", "model": "m"},
          {"url": "http://x/", "model": "m"},
          {"name": 5, "url": "http://x/", "model": "m"},
          {"name": "EmptyUrl", "url": "", "model": "m"},
          {"name": "NoModel", "url": "http://x/"},
          {"name": "NumberModel", "url": "http://x/", "model": 1},
          {"name": "Good", "url": "http://good2/", "model": "m2"}
        ]})");
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].url, QUrl(QStringLiteral("http://good/")));
    EXPECT_EQ(members[1].url, QUrl(QStringLiteral("http://good2/")))
        << "two entries of one name both load, in order";

    const QStringList lines = log.messages();
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("council.json: member 1 (\"NoUrl\") skipped: \"url\" is missing or not text"));
    EXPECT_EQ(lines[1],
              QStringLiteral("council.json: member 2 (\"Spaced\") skipped: \"url\" is not a valid address"));
    EXPECT_EQ(lines[2], QStringLiteral("council.json: member 4 skipped: \"name\" is missing or not text"));
    EXPECT_TRUE(lines[6].contains(QStringLiteral("\"model\" is missing or not text")));
    EXPECT_FALSE(log.contains(QStringLiteral("SECRET")));
}

TEST(CouncilMembers, AnEmptyListLoadsAsNoMembers) {
    EXPECT_TRUE(parse(R"({"members": []})").isEmpty());
}

TEST(CouncilMembers, EditsReachTheNextLoad) {
    writeCouncilFile(R"({"members": [{"name": "Ada", "url": "http://a/", "model": "m"}]})");
    ASSERT_EQ(CouncilMembers::loadMembers().size(), 1);
    writeCouncilFile(R"({"members": [{"name": "Bo", "url": "http://b/", "model": "m"},
                                     {"name": "Cy", "url": "http://c/", "model": "m"}]})");
    const auto members = CouncilMembers::loadMembers();
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].name, QStringLiteral("Bo"));
    writeCouncilFile("{");
    EXPECT_EQ(thrownBy([] { CouncilMembers::loadMembers(); }), kNoMembers);
}

} // namespace
