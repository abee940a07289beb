// Reading an engine's final answer: engine names, refusals, point and hand-off lines.

#include "PlimMac/Computer/EngineAnswer.h"

#include <gtest/gtest.h>

using namespace EngineAnswer;

namespace {
QString text(const char* s) {
    return QString::fromUtf8(s);
}
} // namespace

TEST(EngineAnswerNames, BecomeTheComputerWholeAndOnlyAsWords) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Codex opened the file.", "the computer opened the file."},
        {"GPT-4o and Claude Code did it.", "the computer and the computer did it."},
        {"OpenAI Codex, ChatGPT, Anthropic, OpenAI",
         "the computer, the computer, the computer, the computer"},
        {"claude in lower case and Claudes stay.", "claude in lower case and Claudes stay."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutEngineNames(text(c.in)), text(c.out)) << c.in;
    // An engine's error output names itself in any letter case; only whole words change there too.
    EXPECT_EQ(withoutEngineNames(text("Run `codex login`; CLAUDE said no; Claudes stay."), Qt::CaseInsensitive),
              text("Run `the computer login`; the computer said no; Claudes stay."));
}

TEST(EngineAnswerWords, ALongTextIsCutBetweenWords) {
    const struct {
        const char* in;
        qsizetype limit;
        const char* out;
    } cases[] = {
        {"one two three", 13, "one two three"}, // fits
        {"one two three", 12, "one two…"},      // "three" would cross the limit
        {"one two three", 8, "one two…"},       // the cut falls just before a space
        {"one two   three", 10, "one two…"},    // no spaces before the mark
        {"onetwothree four", 6, "onetw…"},      // one word longer than the limit is cut inside
        {"été à la mer", 6, "été à…"},           // counted in characters, not bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstWords(text(c.in), c.limit), text(c.out)) << c.in << " / " << c.limit;
}

TEST(EngineAnswerRefusals, AreFoundInAnyLetterCase) {
    EXPECT_TRUE(isEngineRefusal(text("Your Credit Balance is too low")));
    EXPECT_TRUE(isEngineRefusal(text("Please run /login first")));
    EXPECT_TRUE(isEngineRefusal(text("Invalid API key")));
    EXPECT_FALSE(isEngineRefusal(text("I opened the page.")));
}

TEST(EngineAnswerMarks, PointLinesAreTakenOutAndReadAsFractions) {
    const Reading r = read(text("The button is there.\nPOINT 42% 17.5% Save button"));
    EXPECT_EQ(r.answer, text("The button is there."));
    ASSERT_EQ(r.marks.size(), 1u);
    EXPECT_EQ(std::get<Point>(r.marks[0]), (Point{0.42, 0.175, text("Save button")}));
}

TEST(EngineAnswerMarks, RecogniseWrappedAndLabellessPointsButNotLowerCase) {
    const Reading r = read(text("`POINT 10% 20%`\npoint 1% 2% x\n  POINT 5%  6%  `"));
    EXPECT_EQ(r.answer, text("point 1% 2% x"));
    ASSERT_EQ(r.marks.size(), 2u);
    EXPECT_EQ(std::get<Point>(r.marks[0]), (Point{0.10, 0.20, QString()}));
    EXPECT_EQ(std::get<Point>(r.marks[1]), (Point{0.05, 0.06, QString()}));
}

TEST(EngineAnswerMarks, HandoffLinesInAnyCaseWithOrWithoutColonKeepTheirOrder) {
    const Reading r = read(text(
        "Blocked by a check.\nhandoff: press and hold the button\nPOINT 1% 2% a\n`HANDOFF tick the box`"));
    EXPECT_EQ(r.answer, text("Blocked by a check."));
    ASSERT_EQ(r.marks.size(), 3u);
    EXPECT_EQ(std::get<Handoff>(r.marks[0]).text, text("press and hold the button"));
    EXPECT_TRUE(std::holds_alternative<Point>(r.marks[1]));
    EXPECT_EQ(std::get<Handoff>(r.marks[2]).text, text("tick the box"));
}

TEST(EngineAnswerMarks, SplitAtEveryNewlineCharacter) {
    // CR LF leaves an empty line between; U+2028 separates lines too.
    const Reading r = read(text("one\r\ntwo\u2028POINT 50% 50% mid"));
    EXPECT_EQ(r.answer, text("one\n\ntwo"));
    EXPECT_EQ(r.marks.size(), 1u);
}
