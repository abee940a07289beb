#include "PlimMac/Panels/HerMenuState.h"

#include <QHash>
#include <QRegularExpression>
#include <cmath>

const std::vector<HerMenuState::Tool>& HerMenuState::handTools() {
    static const std::vector<Tool> table{
        {QStringLiteral("highlighter"), QStringLiteral("Highlighter"), QStringLiteral("highlighter")},
        {QStringLiteral("magnifier"), QStringLiteral("Magnifying glass"), QStringLiteral("magnifyingglass")},
        {QStringLiteral("clipboard"), QStringLiteral("Clipboard"), QStringLiteral("list.clipboard")},
        {QStringLiteral("mug"), QStringLiteral("Coffee mug"), QStringLiteral("mug")},
        {QStringLiteral("wrench"), QStringLiteral("Wrench"), QStringLiteral("wrench.adjustable")},
        {QStringLiteral("paintbrush"), QStringLiteral("Paintbrush"), QStringLiteral("paintbrush.pointed")},
    };
    return table;
}

const std::vector<HerMenuState::Tool>& HerMenuState::toolsTable() {
    static const std::vector<Tool> table{
        {QStringLiteral("look"), QStringLiteral("Look at My Screen"), QStringLiteral("eye")},
        {QStringLiteral("find"), QStringLiteral("Find on My Screen"), QStringLiteral("scope")},
        {QStringLiteral("open"), QStringLiteral("Open an App or Site"),
         QStringLiteral("arrow.up.forward.app")},
        {QStringLiteral("ask"), QStringLiteral("Ask Anything"), QStringLiteral("text.bubble")},
        {QStringLiteral("status"), QStringLiteral("What's Running?"),
         QStringLiteral("list.bullet.rectangle")},
        {QStringLiteral("stop"), QStringLiteral("Stop the Task"), QStringLiteral("stop.circle")},
        {QStringLiteral("work"), QStringLiteral("Work Board"), QStringLiteral("list.clipboard")},
        {QStringLiteral("plans"), QStringLiteral("Plans & Routines"), QStringLiteral("checklist")},
        {QStringLiteral("audit"), QStringLiteral("Audit Log"), QStringLiteral("doc.text.magnifyingglass")},
        {QStringLiteral("files"), QStringLiteral("My Files"), QStringLiteral("folder")},
    };
    return table;
}

const std::array<HerMenuState::SwitchRow, 5>& HerMenuState::switchRows() {
    static constexpr std::array<SwitchRow, 5> rows{{
        {"typeInstead", "Type instead of talking", "keyboard", false},
        {"showText", "Show the conversation as text", "captions.bubble", false},
        {"voiceReplies", "Read replies aloud", "speaker.wave.2", true},
        {"largerText", "Larger text", "textformat.size", false},
        {"reduceMotion", "Reduce motion", "figure.walk.motion", false},
    }};
    return rows;
}

QString HerMenuState::statusLine(Phase phase, bool speaking) {
    switch (phase) {
    case Phase::idle:
        return QStringLiteral("Ready when you are");
    case Phase::connecting:
        return QStringLiteral("Connecting\u2026");
    case Phase::live:
        return speaking ? QStringLiteral("Talking") : QStringLiteral("Listening");
    case Phase::failed:
        break;
    }
    return QStringLiteral("Couldn't connect. Try Talk again");
}

QString HerMenuState::causeLine(const QString& reason) {
    QString line = reason.simplified();
    // An address keeps its scheme, host and path: a user part, a query or a fragment may carry a key.
    static const QRegularExpression userPart(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://)[^\\s/@]*@"));
    line.replace(userPart, QStringLiteral("\\1"));
    static const QRegularExpression query(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://[^\\s?#]*)[?#]\\S*"));
    line.replace(query, QStringLiteral("\\1"));
    static const QRegularExpression webToken(
        QStringLiteral("\\beyJ[A-Za-z0-9_-]*(?:\\.[A-Za-z0-9_-]*){1,2}"));
    line.replace(webToken, QStringLiteral("\u2026"));
    // A long run of letters and digits mixed (hex, base64): a token or a key, never words of an error.
    // A run that starts with "/" is a path.
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_-]{24,}={0,2}"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
    QString kept;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = run.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString found = m.captured();
        if (found.startsWith(QLatin1Char('/')) || !found.contains(digit) || !found.contains(letter))
            continue;
        kept += line.mid(from, m.capturedStart() - from) + QStringLiteral("\u2026");
        from = m.capturedEnd();
    }
    line = kept + line.mid(from);
    if (line.size() <= kCauseLength)
        return line;
    qsizetype cut = line.lastIndexOf(QLatin1Char(' '), kCauseLength);
    if (cut < kCauseLength / 2) {
        cut = kCauseLength;
        if (line.at(cut - 1).isHighSurrogate())
            --cut;
    }
    return line.left(cut) + QStringLiteral("\u2026");
}

int HerMenuState::sizeIndex(double height) {
    const double h = height > 0 ? height : kDefaultHeight;
    int best = 0;
    for (int row = 1; row < static_cast<int>(kSizes.size()); ++row)
        if (std::abs(kSizes[row].height - h) < std::abs(kSizes[best].height - h))
            best = row;
    return best;
}

bool operator==(const HerMenuAction& a, const HerMenuAction& b) {
    using Kind = HerMenuAction::Kind;
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Kind::pick:
    case Kind::hold:
    case Kind::tool:
    case Kind::toggle:
    case Kind::view:
        return a.text == b.text;
    case Kind::size:
        return a.index == b.index;
    default:
        return true;
    }
}

size_t qHash(const HerMenuAction& action, size_t start) noexcept {
    using Kind = HerMenuAction::Kind;
    const size_t withCase = qHashMulti(start, static_cast<int>(action.kind));
    switch (action.kind) {
    case Kind::pick:
    case Kind::hold:
    case Kind::tool:
    case Kind::toggle:
    case Kind::view:
        return qHash(action.text, withCase);
    case Kind::size:
        return qHash(action.index, withCase);
    default:
        return withCase;
    }
}
