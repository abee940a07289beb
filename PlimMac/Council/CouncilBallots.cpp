/*
 * Reads rankings out of free-form replies, scores them, and rewrites texts so that they speak of
 * council names. parseBallot works with label indices only; turning these into names is left to
 * its caller. Both nameAnswers and stripIdentity do their rewriting through replaceEach, which
 * keeps names out of the pattern engine. tally sums points per name and leaves the ordering, ties
 * included, to ranksBefore.
 */
#include "PlimMac/Council/CouncilBallots.h"

#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

namespace {

// Replaces every match of `pattern` in `text` with what `replacement` makes of it. The replacement is
// taken literally, so a name holding "$1" or "\1" stays as written.
QString replaceEach(const QString& text, const QRegularExpression& pattern,
                    const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
    QString out;
    // End of the last match in the original text. For "a (B) c" with "(B)" matched at 2 to 5, the
    // loop copies "a ", adds the replacement and leaves " c" for the tail. Matching runs on the
    // original, so inserted text is not searched again.
    qsizetype copiedUpTo = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        out += QStringView(text).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        out += replacement(match);
        copiedUpTo = match.capturedEnd();
    }
    out += QStringView(text).mid(copiedUpTo);
    return out;
}

bool isSpaceOrPunct(QChar c) {
    return c.isSpace() || c.isPunct();
}

// "(B)." becomes "B", and a string of nothing but punctuation becomes empty. Symbols such as "+"
// are not punctuation to QChar and stay.
QString trimSpaceAndPunct(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isSpaceOrPunct(s[begin]))
        ++begin;
    while (end > begin && isSpaceOrPunct(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

// Entries that are not strings are matched by their JSON text, so the number 2 reads as "2".
QString entryText(const nlohmann::json& entry) {
    if (entry.is_string())
        return QString::fromStdString(entry.get<std::string>());
    return QString::fromStdString(entry.dump());
}

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

// The groups are non-capturing so that captured(1) in stripIdentity stays the part before the
// model name.
const QString kModels = QStringLiteral(
    "(?:an?\\s+)?(?:AI\\s+)?(?:Claude|ChatGPT|Codex|GPT-[0-9][\\w.\\-]*|Gemini|DeepSeek|Kimi|Qwen|Tongyi)"
    "(?:\\s+(?:model|assistant|AI))?");

} // namespace

std::optional<CouncilBallots::Reading> CouncilBallots::parseBallot(const QString& reply,
                                                                   const QStringList& labels) {
    // Spans the first "{" to the last "}", which skips prose around the object. Braces within that
    // prose widen the span, and the parse then usually fails and the ballot counts as unreadable.
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    const qsizetype close = reply.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close < 0 || close <= open)
        return std::nullopt;
    const std::string json = reply.mid(open, close - open + 1).toStdString();
    // The false argument makes a syntax error come back as a discarded value instead of an
    // exception.
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    const auto ranking = object.find("ranking");
    if (ranking == object.end() || !ranking->is_array())
        return std::nullopt;

    Reading reading;
    for (const auto& entry : *ranking) {
        // "Answer b." becomes "ANSWER B.", then " B.", then "B". Since the key is upper-cased,
        // only upper-case labels can match.
        QString key = entryText(entry).toUpper();
        key.remove(QStringLiteral("ANSWER"));
        key = trimSpaceAndPunct(key);
        const auto index = static_cast<int>(labels.indexOf(key));
        if (index < 0 || reading.positions.contains(index))
            continue;
        reading.positions.append(index);
    }
    // Has to precede the filling-in below, which would otherwise turn a ranking without a single
    // known label into a vote in label order.
    if (reading.positions.isEmpty())
        return std::nullopt;
    // With labels A, B, C and the ranking ["Answer c", "C", "Z"], positions holds 2 so far and
    // ends as 2, 0, 1.
    for (int i = 0; i < labels.size(); ++i) {
        if (!reading.positions.contains(i))
            reading.positions.append(i);
    }

    if (const auto note = object.find("note"); note != object.end() && note->is_string())
        reading.note = QString::fromStdString(note->get<std::string>()).trimmed();
    return reading;
}

QString CouncilBallots::ballotNote(QString note, const QStringList& labels, const QStringList& names) {
    const qsizetype count = std::min(labels.size(), names.size());
    for (qsizetype i = 0; i < count; ++i)
        note = nameAnswers(note, labels[i], names[i]);
    return note;
}

QString CouncilBallots::nameAnswers(const QString& note, const QString& label, const QString& name) {
    const QString escaped = QRegularExpression::escape(label);
    // The closing \b keeps label "B" from matching in "Answer BC". "Answer (B)" is not matched
    // here, but the bracketed pattern turns it into "Answer (Ann)" for the name Ann.
    const QRegularExpression answerOf(QStringLiteral("\\b[Aa]nswers? ") + escaped + QStringLiteral("\\b"),
                                      kUnicode);
    const QRegularExpression bracketed(QStringLiteral("\\(") + escaped + QStringLiteral("\\)"), kUnicode);
    const QString named = replaceEach(
        note, answerOf, [&](const auto&) -> QString { return name + QStringLiteral("'s answer"); });
    return replaceEach(named, bracketed, [&](const auto&) -> QString {
        return QStringLiteral("(") + name + QStringLiteral(")");
    });
}

QString CouncilBallots::stripIdentity(const QString& text, const QString& name) {
    static const QRegularExpression claim(QStringLiteral("\\b(I am|I'm)\\s+") + kModels +
                                              QStringLiteral("\\b"),
                                          kUnicode | QRegularExpression::CaseInsensitiveOption);
    // Case matters here, and the comma is required. MultilineOption lets ^ match at each line
    // start; group 1 puts back the end of the previous sentence, such as ". ".
    static const QRegularExpression opening(QStringLiteral("(^|[.!?]\\s+)As\\s+") + kModels +
                                                QStringLiteral(","),
                                            kUnicode | QRegularExpression::MultilineOption);
    QString out = replaceEach(text, claim, [&](const QRegularExpressionMatch& m) -> QString {
        return m.captured(1) + QLatin1Char(' ') + name;
    });
    out = replaceEach(out, opening, [&](const QRegularExpressionMatch& m) -> QString {
        return m.captured(1) + QStringLiteral("As ") + name + QLatin1Char(',');
    });
    return out.trimmed();
}

// Example: A ranks B, C; B ranks A, C; C ranks B, A. B wins 2 of 2 points, A 1 of 2 and C 0 of 2,
// giving supports 1.0, 0.5 and 0.0.
QList<CouncilStanding> CouncilBallots::tally(const QList<CouncilBallot>& ballots, const QStringList& names) {
    QHash<QString, double> points;
    QHash<QString, double> possible;
    QHash<QString, int> firstPlaces;
    for (const CouncilBallot& ballot : ballots) {
        QStringList list = ballot.order;
        // Done before counting, so a vote for oneself neither earns points nor raises what is
        // possible.
        list.removeAll(ballot.voter);
        const auto n = list.size();
        if (n == 0)
            continue;
        // Three names earn 2, 1 and 0 of 2 possible points. A single name earns 0 of 0, yet still
        // counts as a first place below.
        for (qsizetype k = 0; k < n; ++k) {
            points[list[k]] += static_cast<double>(n - 1 - k);
            possible[list[k]] += static_cast<double>(n - 1);
        }
        firstPlaces[list.first()] += 1;
    }

    QList<Entry> entries;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Stays 0 for a name no ballot listed, or one listed only alone; the check avoids dividing
        // by zero and gives support 0.
        const double most = possible.value(names[i], 0.0);
        entries.append({names[i], most > 0 ? points.value(names[i], 0.0) / most : 0.0, i});
    }
    std::sort(entries.begin(), entries.end(),
              [&](const Entry& a, const Entry& b) { return ranksBefore(a, b, firstPlaces); });

    QList<CouncilStanding> standings;
    for (const Entry& e : entries)
        standings.append({e.name, e.support});
    return standings;
}

// Positions differ between entries, so no two rank equal and the unstable std::sort still gives
// one fixed order. Comparing the doubles exactly works because equal ratios such as 1/2 and 2/4
// divide to the same value.
bool CouncilBallots::ranksBefore(const Entry& a, const Entry& b, const QHash<QString, int>& firstPlaces) {
    if (a.support != b.support)
        return a.support > b.support;
    const int aFirsts = firstPlaces.value(a.name, 0);
    const int bFirsts = firstPlaces.value(b.name, 0);
    if (aFirsts != bFirsts)
        return aFirsts > bFirsts;
    return a.position < b.position;
}
