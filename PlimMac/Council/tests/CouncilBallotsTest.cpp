#include "PlimMac/Council/CouncilBallots.h"

#include <gtest/gtest.h>

namespace {

using Reading = CouncilBallots::Reading;

const QStringList kABC{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};

struct BallotCase {
    const char* name;
    const char* reply;
    std::optional<Reading> expected;
};

void PrintTo(const BallotCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseBallot : public ::testing::TestWithParam<BallotCase> {};

TEST_P(ParseBallot, ReadsTheRankingAgainstTheLabels) {
    const auto& c = GetParam();
    const auto reading = CouncilBallots::parseBallot(QString::fromUtf8(c.reply), kABC);
    ASSERT_EQ(reading.has_value(), c.expected.has_value());
    if (reading) {
        EXPECT_EQ(reading->positions, c.expected->positions);
        EXPECT_EQ(reading->note, c.expected->note);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBallot,
    ::testing::Values(
        BallotCase{
            "ProseAroundTheObjectIsIgnored",
            "Sure! Here it is:\n{\"ranking\": [\"B\", \"A\"], \"note\": \" Answer B is sharper. \"}\nThanks.",
            Reading{{1, 0, 2}, QStringLiteral("Answer B is sharper.")}},
        BallotCase{"AnswerWordsPunctuationAndNumbersAreHandled",
                   R"({"ranking": ["Answer b.", "answer A", 7]})", Reading{{1, 0, 2}, {}}},
        BallotCase{"ARepeatedLetterCountsOnceAtItsFirstPlace", R"({"ranking": ["C", "C", "A"]})",
                   Reading{{2, 0, 1}, {}}},
        BallotCase{"ANoteOfAnotherTypeIsEmpty", R"({"ranking": ["c"], "note": 5})", Reading{{2, 0, 1}, {}}},
        BallotCase{"NoValidLetterIsUnreadableEvenWithANote", R"({"ranking": ["D", "AB"], "note": "fine"})",
                   std::nullopt},
        BallotCase{"AnEmptyRankingIsUnreadable", R"({"ranking": []})", std::nullopt},
        BallotCase{"ClosingBraceBeforeOpeningIsUnreadable", "} ranking B, A {", std::nullopt},
        BallotCase{"NoBracesIsUnreadable", "B, A, C", std::nullopt},
        BallotCase{"InvalidJsonIsUnreadable", R"({"ranking": [B, A]})", std::nullopt},
        BallotCase{"RankingNotAnArrayIsUnreadable", R"({"ranking": "B, A"})", std::nullopt},
        BallotCase{"TopLevelArrayInsideBracesIsUnreadable", R"([{"ranking": ["A"]}, {"ranking": ["B"]}])",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BallotNote, PutsAuthorsNamesInPlaceOfLabels) {
    EXPECT_EQ(CouncilBallots::ballotNote(QStringLiteral("Answer A is vague; (B) is better."),
                                         {QStringLiteral("A"), QStringLiteral("B")},
                                         {QStringLiteral("Ada"), QStringLiteral("Bo")}),
              QStringLiteral("Ada's answer is vague; (Bo) is better."));
    // "answers B" and lower-case "answer" are references; "Answer BC", "AnswerB" and a bare "B" are not.
    EXPECT_EQ(CouncilBallots::nameAnswers(QStringLiteral("answers B, Answer BC, AnswerB, B, (B)."),
                                          QStringLiteral("B"), QStringLiteral("Bo")),
              QStringLiteral("Bo's answer, Answer BC, AnswerB, B, (Bo)."));
    // Only positions both lists have are used.
    EXPECT_EQ(CouncilBallots::ballotNote(QStringLiteral("Answer A and Answer B"),
                                         {QStringLiteral("A"), QStringLiteral("B")}, {QStringLiteral("Ada")}),
              QStringLiteral("Ada's answer and Answer B"));
}

TEST(BallotNote, TakesNamesWithReplacementSyntaxLiterally) {
    for (const QString& name : {QStringLiteral("$1 & \\1"), QStringLiteral("\\0$0"), QStringLiteral("A$B")}) {
        EXPECT_EQ(
            CouncilBallots::ballotNote(QStringLiteral("Answer A beats (A)."), {QStringLiteral("A")}, {name}),
            name + QStringLiteral("'s answer beats (") + name + QStringLiteral(")."))
            << name.toStdString();
    }
    // A label with pattern syntax matches only itself.
    EXPECT_EQ(CouncilBallots::nameAnswers(QStringLiteral("(.) and (x)"), QStringLiteral("."),
                                          QStringLiteral("Dot")),
              QStringLiteral("(Dot) and (x)"));
}

TEST(StripIdentity, ReplacesClaimsToBeANamedModel) {
    const QString name = QStringLiteral("Ada");
    const std::pair<const char*, const char*> cases[] = {
        {"I am Claude.", "I am Ada."},
        {"i'm chatgpt", "i'm Ada"},
        {"I'm an AI Claude model and I think so.", "I'm Ada and I think so."},
        {"Honestly, I am a GPT-4o-mini assistant here.", "Honestly, I am Ada here."},
        {"Like Gemini, I think", "Like Gemini, I think"},
        {"As an AI Gemini model, I would wait.", "As Ada, I would wait."},
        {"Fine. As Qwen, I agree.", "Fine. As Ada, I agree."},
        {"First line\nAs a DeepSeek assistant, no.", "First line\nAs Ada, no."},
        {"He said as Kimi, no.", "He said as Kimi, no."}, // lower-case "as" mid-sentence stays
        {"  <leading and trailing space>\n", "<leading and trailing space>"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CouncilBallots::stripIdentity(QString::fromUtf8(in), name), QString::fromUtf8(out)) << in;
}

TEST(StripIdentity, TakesTheNameLiterally) {
    EXPECT_EQ(CouncilBallots::stripIdentity(QStringLiteral("I am Claude. As Codex, fine."),
                                            QStringLiteral("$1\\2")),
              QStringLiteral("I am $1\\2. As $1\\2, fine."));
}

struct TallyCase {
    const char* name;
    QList<CouncilBallot> ballots;
    QStringList names;
    QList<CouncilStanding> expected;
};

void PrintTo(const TallyCase& c, std::ostream* out) {
    *out << c.name;
}

class Tally : public ::testing::TestWithParam<TallyCase> {};

TEST_P(Tally, ScoresEveryBallot) {
    EXPECT_EQ(CouncilBallots::tally(GetParam().ballots, GetParam().names), GetParam().expected);
}

const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");
const QString C = QStringLiteral("C");
const QString X = QStringLiteral("X");
const QString Y = QStringLiteral("Y");
const QString Z = QStringLiteral("Z");

INSTANTIATE_TEST_SUITE_P(
    Cases, Tally,
    ::testing::Values(
        TallyCase{
            "TwoWhoRankEachOtherTieAndTheEarlierWins", {{A, {B}}, {B, {A}}}, {B, A}, {{B, 0.0}, {A, 0.0}}},
        TallyCase{"ThreeAnswers",
                  {{A, {B, C}}, {B, {A, C}}, {C, {A, B}}},
                  {A, B, C},
                  {{A, 1.0}, {B, 0.5}, {C, 0.0}}},
        TallyCase{"OwnNameIsDroppedAndAnOwnOnlyBallotAddsNothing",
                  {{A, {A, C, B}}, {B, {B}}},
                  {A, B, C},
                  {{C, 1.0}, {A, 0.0}, {B, 0.0}}},
        TallyCase{"NoBallotsFollowArrivalOrder", {}, {C, A, B}, {{C, 0.0}, {A, 0.0}, {B, 0.0}}},
        TallyCase{"AFullTieFollowsArrivalOrder",
                  // Each has 1 of 2 possible points and one first place.
                  {{C, {A, B}}, {A, {B, C}}, {B, {C, A}}},
                  {C, A, B},
                  {{C, 0.5}, {A, 0.5}, {B, 0.5}}},
        TallyCase{"MoreFirstPlacesBreakASupportTie",
                  // A: 2 of 4 points with two first places; B: 2 of 4 with one; B arrived first.
                  {{X, {A, Y}}, {Y, {A, X}}, {X, {Y, A}}, {Y, {X, A}}, {X, {B, Y, Z}}, {Y, {X, Z, B}}},
                  {B, A},
                  {{A, 0.5}, {B, 0.5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RanksBefore, SupportThenFirstPlacesThenArrival) {
    const QHash<QString, int> firsts{{B, 2}, {A, 1}};
    EXPECT_TRUE(CouncilBallots::ranksBefore({A, 0.6, 1}, {B, 0.5, 0}, firsts));
    EXPECT_TRUE(CouncilBallots::ranksBefore({B, 0.5, 1}, {A, 0.5, 0}, firsts));
    EXPECT_TRUE(CouncilBallots::ranksBefore({C, 0.5, 0}, {QStringLiteral("D"), 0.5, 1}, firsts));
    EXPECT_FALSE(CouncilBallots::ranksBefore({A, 0.5, 0}, {A, 0.5, 0}, firsts));
}

TEST(VerdictMessage, ReportsCountSupportAndRunnerUp) {
    CouncilVerdict verdict{
        QStringLiteral("Ada"),
        QStringLiteral("Use rsync."),
        {{QStringLiteral("Ada"), 0.625}, {QStringLiteral("Bo"), 0.125}, {QStringLiteral("Cy"), 0}},
        CouncilVerdict::RunnerUp{QStringLiteral("Bo"), QStringLiteral("Use tar.")}};
    EXPECT_EQ(
        verdict.message(),
        QStringLiteral("[Council] Your council of 3 voices answered. Best answer, from Ada (63% support): "
                       "Use rsync. The strongest other view, from Bo: Use tar."));

    const auto percentFor = [](double support) {
        CouncilVerdict v{QStringLiteral("X"), QStringLiteral("x"), {{QStringLiteral("X"), support}}, {}};
        const QString m = v.message();
        const auto open = m.indexOf(QLatin1Char('('));
        return m.mid(open + 1, m.indexOf(QLatin1Char('%')) - open - 1);
    };
    EXPECT_EQ(percentFor(0.125), QStringLiteral("13"));
    EXPECT_EQ(percentFor(0.0), QStringLiteral("0"));
    EXPECT_EQ(percentFor(1.0), QStringLiteral("100"));

    const CouncilVerdict single{
        QStringLiteral("Ada"), QStringLiteral("Yes."), {{QStringLiteral("Ada"), 1.0}}, {}};
    EXPECT_EQ(single.message(),
              QStringLiteral("[Council] Your council of 1 voices answered. Best answer, from Ada "
                             "(100% support): Yes."));
    const CouncilVerdict none{QStringLiteral("Ada"), QStringLiteral("Yes."), {}, {}};
    EXPECT_TRUE(none.message().contains(QStringLiteral("of 0 voices answered")));
    EXPECT_TRUE(none.message().contains(QStringLiteral("(100% support)")));
}

} // namespace
