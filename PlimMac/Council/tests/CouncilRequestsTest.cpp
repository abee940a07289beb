#include "PlimMac/Council/CouncilRequests.h"

#include "CouncilTestSupport.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Council/MemberRequest.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

using council_test::thrownBy;

const QString Q = QStringLiteral("Question: Which backup tool?");

QList<CouncilAnswer> answers(std::initializer_list<std::pair<const char*, const char*>> list) {
    QList<CouncilAnswer> out;
    for (const auto& [voice, text] : list)
        out.append({QString::fromUtf8(voice), QString::fromUtf8(text)});
    return out;
}

TEST(CouncilRequests, QuestionTextAddsContextOnlyWhenGiven) {
    EXPECT_EQ(CouncilRequests::questionText(QStringLiteral(" Which? "), QString()),
              QStringLiteral("Question:  Which? "));
    EXPECT_EQ(CouncilRequests::questionText(QStringLiteral("Which?"), QStringLiteral("He uses a NAS.")),
              QStringLiteral("Question: Which?\n\nWhat the assistant knows that may matter: He uses a NAS."));
}

TEST(CouncilRequests, PromptsNameTheOwnerOrTheUser) {
    const QString named = CouncilRequests::answerPromptFor(QStringLiteral("Ada"));
    EXPECT_TRUE(
        named.startsWith(QStringLiteral("You are one of several independent advisors inside a personal "
                                        "assistant's mind.")));
    EXPECT_TRUE(
        named.contains(QStringLiteral("carried out afterwards on Ada's Mac by the assistant, so say")));
    EXPECT_TRUE(named.endsWith(QStringLiteral("Never say which AI, model or company you are.")));
    EXPECT_TRUE(CouncilRequests::answerPromptFor(std::nullopt)
                    .contains(QStringLiteral("afterwards on the user's Mac by the assistant")));

    const QString final = CouncilRequests::finalPromptFor(std::nullopt);
    EXPECT_TRUE(
        final.startsWith(QStringLiteral("You are the advisor whose answer the council ranked best.")));
    EXPECT_TRUE(final.contains(QStringLiteral("carries it out afterwards on the user's Mac, so never say")));
    EXPECT_TRUE(
        final.endsWith(QStringLiteral("Don't mention the vote, the other advisors, or which AI, model or "
                                      "company you are.")));
    EXPECT_TRUE(CouncilRequests::ballotSystemText().contains(
        QStringLiteral("{\"ranking\": [every letter, best first], \"note\": \"one sentence")));
}

TEST(CouncilRequests, PromptsAreBuiltOncePerProcess) {
    Platform::Defaults::standard().setString(QStringLiteral("yourName"), QStringLiteral("  Ada "));
    const QString answerPrompt = CouncilRequests::answerPrompt();
    const QString finalPrompt = CouncilRequests::finalPrompt();
    Platform::Defaults::standard().setString(QStringLiteral("yourName"), QStringLiteral("Someone Else"));
    EXPECT_EQ(CouncilRequests::answerPrompt(), answerPrompt);
    EXPECT_EQ(CouncilRequests::finalPrompt(), finalPrompt);
    EXPECT_FALSE(answerPrompt.contains(QStringLiteral("Someone Else")));
}

TEST(CouncilRequests, LabelsAreCapitalLettersThenPairs) {
    const QStringList labels = CouncilRequests::labels(29);
    EXPECT_EQ(labels.first(), QStringLiteral("A"));
    EXPECT_EQ(labels[25], QStringLiteral("Z"));
    EXPECT_EQ(labels[26], QStringLiteral("AA"));
    EXPECT_EQ(labels[28], QStringLiteral("AC"));
    EXPECT_EQ(CouncilRequests::labels(26 + 26 * 26 + 1).last(), QStringLiteral("AAA"));
    EXPECT_EQ(
        CouncilRequests::labelledAnswers({QStringLiteral("A"), QStringLiteral("B")}, answers({{"x", "one"}})),
        QStringList{QStringLiteral("Answer A:\none")});
}

TEST(CouncilRequests, ABallotOfTwoAnswersShowsTheOtherOneUnderA) {
    QRandomGenerator random(1);
    const auto request = CouncilRequests::ballotRequest(
        QStringLiteral("Ada"), answers({{"Ada", "Use rsync."}, {"Bo", "Use tar."}}), Q, random);
    EXPECT_EQ(request.labels, QStringList{QStringLiteral("A")});
    EXPECT_EQ(request.text, Q + QStringLiteral("\n\nAnswer A:\nUse tar.\n\nRank all 1 answers (A)."));
}

TEST(CouncilRequests, EachVoterSeesTheOthersInAFreshRandomOrder) {
    const auto four = answers({{"Ada", "a"}, {"Bo", "b"}, {"Cy", "c"}, {"Di", "d"}});
    QRandomGenerator random(7);
    QSet<QString> orders;
    for (int i = 0; i < 60; ++i) {
        const auto request = CouncilRequests::ballotRequest(QStringLiteral("Bo"), four, Q, random);
        ASSERT_EQ(request.others.size(), 3);
        QString order;
        for (const auto& other : request.others) {
            EXPECT_NE(other.voice, QStringLiteral("Bo"));
            order += other.text;
        }
        orders.insert(order);
        EXPECT_TRUE(request.text.endsWith(QStringLiteral("\n\nRank all 3 answers (A, B, C).")));
        EXPECT_TRUE(request.text.contains(QStringLiteral("Answer B:\n") + request.others[1].text));
    }
    EXPECT_EQ(orders.size(), 6) << "every order of three answers turns up";
}

TEST(CouncilRequests, ReadingABallotMapsLettersToAuthors) {
    CouncilRequests::BallotRequest request;
    request.others = answers({{"Cy", "c"}, {"Ada", "a"}});
    request.labels = CouncilRequests::labels(2);
    const auto ranking = CouncilRequests::readBallot(
        QStringLiteral(R"({"ranking": ["B"], "note": "Answer B beats (A)."})"), request);
    EXPECT_EQ(ranking.order, (QStringList{QStringLiteral("Ada"), QStringLiteral("Cy")}));
    EXPECT_EQ(ranking.note, QStringLiteral("Ada's answer beats (Cy)."));

    const QString longReply = QStringLiteral("no ballot ") + QString(400, QLatin1Char('x'));
    EXPECT_EQ(thrownBy([&] { CouncilRequests::readBallot(longReply, request); }),
              QStringLiteral("unreadable ballot: ") + longReply.left(300));
    // A character outside the basic plane is never cut in half.
    const QString emoji = QString(299, QLatin1Char('y')) + QString::fromUtf8("😀😀");
    EXPECT_EQ(thrownBy([&] { CouncilRequests::readBallot(emoji, request); }),
              QStringLiteral("unreadable ballot: ") + QString(299, QLatin1Char('y')) +
                  QString::fromUtf8("😀"));
}

TEST(CouncilRequests, FinalTextHoldsOwnAnswerOthersAndNotes) {
    const auto all = answers({{"Bo", "Use tar."}, {"Ada", "Use rsync."}, {"Cy", "Use zip."}});
    EXPECT_EQ(
        CouncilRequests::finalText(Q, QStringLiteral("Ada"), all, {}),
        Q + QStringLiteral("\n\nYour answer:\nUse rsync.\n\nThe other answers:\n- Use tar.\n- Use zip."));
    EXPECT_EQ(CouncilRequests::finalText(Q, QStringLiteral("Ada"), all,
                                         {QStringLiteral("Bo's answer is vague."), QStringLiteral("Fine.")}),
              Q + QStringLiteral("\n\nYour answer:\nUse rsync.\n\nThe other answers:\n- Use tar.\n- Use zip."
                                 "\n\nThe reviewers' notes:\n- Bo's answer is vague.\n- Fine."));
}

class Handlers : public ::testing::Test {
protected:
    Handlers() {
        convening.onEvent = [this](const CouncilEvent& e) { events.append(e); };
    }
    CouncilConvening convening;
    QList<CouncilEvent> events;
};

TEST_F(Handlers, TakeAnswerRecordsCleanedAnswersAndReportsSilence) {
    convening.takeAnswer(QStringLiteral("Ada"), QStringLiteral("I am Claude. Use rsync."));
    convening.takeAnswer(QStringLiteral("Bo"), QStringLiteral("  \n"));
    convening.takeAnswer(QStringLiteral("Cy"),
                         std::make_exception_ptr(CouncilFailure(QStringLiteral("HTTP 429"))));
    convening.takeAnswer(QStringLiteral("Di"),
                         std::make_exception_ptr(CouncilRequestError(CouncilRequestError::Kind::timedOut)));
    convening.takeAnswer(QStringLiteral("Ed"), std::make_exception_ptr(CouncilRequestError(
                                                   CouncilRequestError::Kind::unreachable)));
    EXPECT_EQ(convening.answers, answers({{"Ada", "I am Ada. Use rsync."}}));
    const QList<CouncilEvent> expected{
        {CouncilEvent::Answered{QStringLiteral("Ada"), QStringLiteral("I am Ada. Use rsync.")}},
        {CouncilEvent::Silent{QStringLiteral("Bo"), QStringLiteral("had nothing to add")}},
        {CouncilEvent::Silent{QStringLiteral("Cy"), QStringLiteral("couldn't answer this time")}},
        {CouncilEvent::Silent{QStringLiteral("Di"), QStringLiteral("took too long to answer")}},
        {CouncilEvent::Silent{QStringLiteral("Ed"), QStringLiteral("couldn't be reached")}},
    };
    EXPECT_EQ(events, expected);
}

TEST_F(Handlers, TakeBallotRecordsBallotsAndNonEmptyNotes) {
    using Ranking = CouncilRequests::Ranking;
    convening.takeBallot(QStringLiteral("Ada"), Ranking{{QStringLiteral("Bo"), QStringLiteral("Cy")},
                                                        QStringLiteral("As Gemini, I like it.")});
    convening.takeBallot(QStringLiteral("Bo"), Ranking{{QStringLiteral("Ada")}, QString()});
    convening.takeBallot(QStringLiteral("Cy"), Ranking{});
    convening.takeBallot(QStringLiteral("Di"),
                         std::make_exception_ptr(CouncilFailure(QStringLiteral("unreadable ballot: x"))));
    EXPECT_EQ(convening.ballots,
              (QList<CouncilBallot>{{QStringLiteral("Ada"), {QStringLiteral("Bo"), QStringLiteral("Cy")}},
                                    {QStringLiteral("Bo"), {QStringLiteral("Ada")}}}));
    EXPECT_EQ(convening.notes, QStringList{QStringLiteral("As Ada, I like it.")});
    const QList<CouncilEvent> expected{
        {CouncilEvent::Ranked{QStringLiteral("Ada"), QStringLiteral("Bo"),
                              QStringLiteral("As Ada, I like it.")}},
        {CouncilEvent::Ranked{QStringLiteral("Bo"), QStringLiteral("Ada"), QString()}},
        {CouncilEvent::Silent{QStringLiteral("Cy"), QStringLiteral("didn't get a vote in")}},
        {CouncilEvent::Silent{QStringLiteral("Di"), QStringLiteral("didn't get a vote in")}},
    };
    EXPECT_EQ(events, expected);
}

TEST_F(Handlers, TakeFinalReplacesTheAnswerOnlyWithAUsableRewrite) {
    convening.verdictAnswer = QStringLiteral("own");
    convening.takeFinal(QStringLiteral("Ada"), std::nullopt);
    convening.takeFinal(QStringLiteral("Ada"), QStringLiteral(" \n "));
    EXPECT_EQ(convening.verdictAnswer, QStringLiteral("own"));
    convening.takeFinal(QStringLiteral("Ada"), QStringLiteral("I'm Codex: do it."));
    EXPECT_EQ(convening.verdictAnswer, QStringLiteral("I'm Ada: do it."));
    EXPECT_TRUE(events.isEmpty());
}

} // namespace
