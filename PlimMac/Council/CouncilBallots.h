#pragma once
// Ballot reading, the tally and the cleaning of advisors' texts: pure functions, no state, no I/O.
//
// A voter sees the other answers under labels "A", "B", … and replies with JSON such as
//     {"ranking": ["B", "A"], "note": "Answer B names the exact command; (A) guesses."}
// possibly wrapped in prose. parseBallot reads it, ballotNote puts the authors' names back into the note,
// tally scores every ballot, and stripIdentity replaces an advisor's claim to be a named model with its
// council name.
//
// Names and labels are taken literally: they never act as pattern or replacement syntax.
//
// Threads: any.

#include "PlimMac/Council/CouncilRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class CouncilBallots {
public:
    struct Reading {
        QList<int> positions; // indices into the labels, best first, every index exactly once
        QString note;         // trimmed; empty when the reply has none or it is not text
        friend bool operator==(const Reading&, const Reading&) = default;
    };

    // The ranking in `reply` against `labels`, or nothing when the reply is unreadable: no "{…}" span,
    // not a JSON object, no "ranking" array, or no entry naming a label. Entries are matched after
    // upper-casing, deleting "ANSWER" and trimming space and punctuation; repeats count once; labels
    // the ranking leaves out follow in label order.
    static std::optional<Reading> parseBallot(const QString& reply, const QStringList& labels);

    // The note with each label's references ("Answer B", "answers B", "(B)") replaced by its author's
    // name, for every position where both lists have an entry.
    static QString ballotNote(QString note, const QStringList& labels, const QStringList& names);
    // One label's references: "Answer B"/"answer B"/"answers B" (whole label) become "<name>'s answer",
    // "(B)" becomes "(<name>)".
    static QString nameAnswers(const QString& note, const QString& label, const QString& name);

    // `text` with "I am <model>"-style claims and sentence-opening "As an AI <model>," replaced by
    // `name`, then trimmed. Other mentions of model names stay.
    static QString stripIdentity(const QString& text, const QString& name);

    // The standings, one per name, best first: support = points won ÷ points possible over every
    // ballot that listed the name (a voter's own name is dropped from its ballot; the first of n gets
    // n−1 points, the last 0). `names` are the answers' authors in arrival order.
    static QList<CouncilStanding> tally(const QList<CouncilBallot>& ballots, const QStringList& names);

    struct Entry {
        QString name;
        double support = 0.0;
        qsizetype position = 0; // in the list of names: the answer's arrival order
    };
    // The tally's strict order: higher support, then more first places, then earlier arrival.
    static bool ranksBefore(const Entry& a, const Entry& b, const QHash<QString, int>& firstPlaces);
};
