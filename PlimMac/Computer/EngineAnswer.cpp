/*
 * Prepares an engine's text for the user: it swaps engine names for neutral words, shortens long
 * text, spots account refusals by phrase, and separates instruction lines from the answer. read()
 * splits its input at line breaks and tries each line as a point, then as a hand-off; a line that
 * is neither stays in the answer. The marks keep the order of their lines. The functions share
 * only the compiled patterns, which are built on first use and never change.
 */
#include "PlimMac/Computer/EngineAnswer.h"

#include "Platform/Text/Characters.h"

#include <QRegularExpression>

namespace EngineAnswer {

namespace {

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList splitAtNewlines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text.at(i))) {
            lines << text.sliced(start, i - start);
            start = i + 1;
        }
    }
    // The rest after the last break is added even when empty, so empty text gives one empty line.
    lines << text.sliced(start);
    return lines;
}

const QRegularExpression& engineNamePattern(Qt::CaseSensitivity letterCase) {
    // Longer names stand before their own beginnings because the first alternative that fits wins:
    // with "Claude" first, "Claude Code" would leave "Code" behind.
    static const QString names = QStringLiteral(
        "\\b(Claude Code|Claude|Anthropic|OpenAI Codex|Codex|ChatGPT|OpenAI|GPT-[0-9A-Za-z.\\-]+)\\b");
    static const QRegularExpression exact(names, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression anyCase(names, QRegularExpression::UseUnicodePropertiesOption |
                                                       QRegularExpression::CaseInsensitiveOption);
    return letterCase == Qt::CaseSensitive ? exact : anyCase;
}

const QRegularExpression& pointPattern() {
    // The label is matched lazily, so trailing spaces and a closing backtick stay out of it; it
    // may be empty.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*`?\\s*POINT\\s+([0-9]+(?:\\.[0-9]+)?)\\s*%\\s+([0-9]+(?:\\.[0-9]+)?)\\s*%\\s*(.*"
                       "?)\\s*`?\\s*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& handoffPattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\s*`?\\s*HANDOFF\\s*:?\\s*(.+?)\\s*`?\\s*$"),
                                            QRegularExpression::UseUnicodePropertiesOption |
                                                QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

QString withoutEngineNames(const QString& answer, Qt::CaseSensitivity letterCase) {
    QString cleaned = answer;
    cleaned.replace(engineNamePattern(letterCase), QStringLiteral("the computer"));
    return cleaned;
}

// One character of the limit is reserved for the ellipsis. With limit 10, "Open the settings" is
// cut to "Open the " inside a word, goes back to the space and gives "Open the…". A single long
// word has no space to go back to and is cut where it stands.
QString firstWords(const QString& text, qsizetype limit) {
    if (Platform::Characters::count(text) <= limit)
        return text;
    QString kept = Platform::Characters::first(text, limit - 1);
    const bool endsAWord = text.at(kept.size()).isSpace();
    if (!endsAWord) {
        qsizetype space = kept.size() - 1;
        while (space > 0 && !kept.at(space).isSpace())
            --space;
        if (space > 0)
            kept.truncate(space);
    }
    return kept.trimmed() + QChar(0x2026);
}

bool isEngineRefusal(const QString& text) {
    static const char* const phrases[] = {
        "subscription", "failed to authenticate", "extra usage",     "credit balance",
        "payment",      "please run /login",      "invalid api key", "not logged in"};
    // The phrases are lower case, so the text must be too.
    const QString lower = text.toLower();
    for (const char* phrase : phrases) {
        if (lower.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

Reading read(const QString& cleanedAnswer) {
    Reading reading;
    QStringList kept;
    for (const QString& line : splitAtNewlines(cleanedAnswer)) {
        if (const auto point = pointPattern().match(line); point.hasMatch()) {
            bool xOk = false;
            bool yOk = false;
            const double x = point.captured(1).toDouble(&xOk);
            const double y = point.captured(2).toDouble(&yOk);
            // A number that does not convert leaves the line to the hand-off test, and otherwise
            // in the answer.
            if (xOk && yOk) {
                // Percentages become fractions: 42.5 gives 0.425, and 150 gives 1.5.
                reading.marks.emplace_back(Point{x / 100.0, y / 100.0, point.captured(3)});
                continue;
            }
        }
        if (const auto handoff = handoffPattern().match(line); handoff.hasMatch()) {
            reading.marks.emplace_back(Handoff{handoff.captured(1)});
            continue;
        }
        kept << line;
    }
    reading.answer = kept.join(QLatin1Char('\n')).trimmed(); // QChar::isSpace covers every line break
    return reading;
}

} // namespace EngineAnswer
