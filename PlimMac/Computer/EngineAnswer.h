#pragma once
// EngineAnswer: what the program reads from an engine's final answer once a job has ended: engine and
// vendor names become "the computer", refusals of the primary engine's account are recognised, and
// the two machine-readable lines the engines are told to write are taken out:
//   POINT <x>% <y>% <label>   a spot to circle on the screen (percentages from the top-left corner)
//   HANDOFF: <text>           something the user must do by hand (any letter case, colon optional)
// Either may be wrapped in one backquote at each end.
//
// Threads: any.

#include <QString>
#include <QStringList>
#include <variant>
#include <vector>

namespace EngineAnswer {

// Every engine or vendor name replaced by "the computer". Answers match the names' own letter case;
// an engine's error output, which spells them as it likes ("Run `codex login`"), matches any case.
QString withoutEngineNames(const QString& answer, Qt::CaseSensitivity letterCase = Qt::CaseSensitive);

// `text` unchanged when it has at most `limit` user-perceived characters; otherwise cut before the word
// that would cross the limit and ended with "…" (U+2026), at most `limit` characters in all. A first
// word longer than that is cut inside. `limit` is at least 2.
QString firstWords(const QString& text, qsizetype limit);

// True when the lower-cased text holds one of the phrases by which the primary engine refuses work
// for an account problem ("credit balance", "not logged in", …).
bool isEngineRefusal(const QString& text);

struct Point {
    double x = 0; // fraction of the screen's width, from the left (not clamped)
    double y = 0; // fraction of the screen's height, from the top (not clamped)
    QString label;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Handoff {
    QString text;
    friend bool operator==(const Handoff&, const Handoff&) = default;
};
using Mark = std::variant<Point, Handoff>;

struct Reading {
    QString answer;          // the other lines joined by "\n", trimmed
    std::vector<Mark> marks; // the point and hand-off lines, in the order they appear
};

// Splits `cleanedAnswer` at every newline character (a CR LF pair leaves an empty line between) and
// takes out the point and hand-off lines.
Reading read(const QString& cleanedAnswer);

} // namespace EngineAnswer
