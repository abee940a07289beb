#pragma once
// What the council says to its members in each round, and how it records what they say back.
//
// CouncilRequests builds the texts: the question text, the answers round's and final round's system
// prompts (which name the user's computer), the ballot request with its shuffled, lettered answers,
// and the final request. CouncilConvening holds one convening's working data and records each
// member's result, reporting it as a CouncilEvent.
//
// Pure: no network, no clock. Threads: main thread (the prompts are built once per process, there).

#include "PlimMac/Council/CouncilRecords.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

// One recorded answer: its author and its cleaned text.
struct CouncilAnswer {
    QString voice;
    QString text;
    friend bool operator==(const CouncilAnswer&, const CouncilAnswer&) = default;
};

class CouncilRequests {
public:
    // "Question: <question>", plus "\n\nWhat the assistant knows that may matter: <context>" when the
    // context is not empty. Nothing is trimmed.
    static QString questionText(const QString& question, const QString& context);

    // The system prompts of the answers and final rounds, built from userName() on first use and then
    // kept for the process: a name set later reaches them after a restart.
    static QString answerPrompt();
    static QString finalPrompt();
    // The same texts for a given name (none: "the user's").
    static QString answerPromptFor(const std::optional<QString>& name);
    static QString finalPromptFor(const std::optional<QString>& name);
    // The fixed system text of the ballot round.
    static QString ballotSystemText();

    // "A", "B", … "Z", then "AA", "AB", … so that every label stays a word of capital letters.
    static QStringList labels(qsizetype count);
    // "Answer <label>:\n<text>" for each position both lists have.
    static QStringList labelledAnswers(const QStringList& labels, const QList<CouncilAnswer>& answers);

    // One voter's ballot request: the others' answers in a fresh random order (Fisher–Yates over
    // `random`, the system's secure source in production), their labels and the user text.
    struct BallotRequest {
        QList<CouncilAnswer> others;
        QStringList labels;
        QString text;
    };
    static BallotRequest ballotRequest(const QString& voter, const QList<CouncilAnswer>& answers,
                                       const QString& questionText, QRandomGenerator& random);

    // A voter's ranking: the others' names best first and the note with names in place of labels.
    struct Ranking {
        QStringList order;
        QString note;
        friend bool operator==(const Ranking&, const Ranking&) = default;
    };
    // Reads a ballot reply; throws CouncilFailure "unreadable ballot: <first 300 characters>".
    static Ranking readBallot(const QString& reply, const BallotRequest& request);

    // The final round's user text for the winner: the question text, its own answer, the other answers
    // (no authors) and, when there are any, the reviewers' notes.
    static QString finalText(const QString& questionText, const QString& winner,
                             const QList<CouncilAnswer>& answers, const QStringList& notes);
};

// The working data of one convening, and the handlers that record each member's result. `onEvent` is
// called synchronously for every event; it may be empty.
struct CouncilConvening {
    // An answers-round result: the reply, or the error of the request.
    using AnswerResult = std::variant<QString, std::exception_ptr>;
    // A ballots-round result: the ranking, or the error (including an unreadable ballot).
    using BallotResult = std::variant<CouncilRequests::Ranking, std::exception_ptr>;

    std::function<void(const CouncilEvent&)> onEvent;
    QList<CouncilAnswer> answers; // in arrival order
    QList<CouncilBallot> ballots; // in arrival order
    QStringList notes;            // the reviewers' non-empty notes, in arrival order
    QString verdictAnswer;

    // Appends the cleaned answer and reports `answered`, or reports `silent` with the request's reason
    // or "had nothing to add".
    void takeAnswer(const QString& voice, const AnswerResult& result);
    // Appends the ballot (and its note when not empty) and reports `ranked`, or reports `silent`
    // "didn't get a vote in".
    void takeBallot(const QString& voter, const BallotResult& result);
    // Replaces the verdict's answer with the cleaned rewrite when that is not empty. Reports nothing.
    void takeFinal(const QString& winner, const std::optional<QString>& rewrite);

    void report(CouncilEvent event) const;
};
