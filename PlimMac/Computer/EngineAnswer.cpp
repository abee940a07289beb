#include "PlimMac/Computer/EngineAnswer.h"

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
    lines << text.sliced(start);
    return lines;
}

const QRegularExpression& engineNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral(
            "\\b(Claude Code|Claude|Anthropic|OpenAI Codex|Codex|ChatGPT|OpenAI|GPT-[0-9A-Za-z.\\-]+)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& pointPattern() {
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

QString withoutEngineNames(const QString& answer) {
    QString cleaned = answer;
    cleaned.replace(engineNamePattern(), QStringLiteral("the computer"));
    return cleaned;
}

bool isEngineRefusal(const QString& text) {
    static const char* const phrases[] = {
        "subscription", "failed to authenticate", "extra usage",     "credit balance",
        "payment",      "please run /login",      "invalid api key", "not logged in"};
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
            if (xOk && yOk) {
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
