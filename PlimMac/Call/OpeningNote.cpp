/*
 * Builds the note that opens a call out of saved settings, the local time and a randomly chosen
 * angle, and keeps the agent's opening lines for later notes. The two entry points meet only in
 * the settings store: rememberOpener writes "recentGreetings", and the next openingNote quotes
 * from it. Building a note is not a pure read, because it saves the chosen angle and uses up the
 * first-meeting mark. It should therefore run once per call, with rememberOpener following when
 * the agent's line is known.
 */
#include "PlimMac/Call/OpeningNote.h"

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Call/UserSettings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <cmath>

namespace {

constexpr int kRecentLimit = 6;
constexpr int kRecentQuoted = 4;
constexpr int kOpenerLength = 140;

Platform::Defaults& settings() {
    return Platform::Defaults::standard();
}

// Entries that are not strings are skipped and a missing array gives an empty list, so callers
// need no checks of their own. The stored order is kept, which matters because both callers cut
// the list from the front.
QStringList recentGreetings() {
    QStringList recent;
    for (const QJsonValue& entry : settings().array(QStringLiteral("recentGreetings")).value_or(QJsonArray()))
        if (entry.isString())
            recent.append(entry.toString());
    return recent;
}

// "n" as the note writes it: the quotient truncated toward zero.
QString count(double seconds, double unit) {
    return QString::number(static_cast<qint64>(std::trunc(seconds / unit)));
}

// The first `limit` user-perceived characters of `text`.
QString firstCharacters(const QString& text, int limit) {
    // Cutting at grapheme boundaries keeps a letter and its combining accent, or a joined emoji,
    // in one piece; a plain cut by QChar count could split them.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (taken < limit && finder.toNextBoundary() != -1)
        ++taken;
    // The loop ends with `taken` below `limit` only when the text ran out first, so the whole text
    // is returned. At exactly `limit` characters the finder stands at the end and left() also
    // gives everything.
    return taken < limit ? text : text.left(finder.position());
}

} // namespace

QString relativeTime(double seconds) {
    // The tests run from short to long, so each one relies on the earlier ones having failed. A
    // negative span, as after the system clock was set back, also ends here. At 3,599 seconds the
    // minutes branch gives 59, and 7,200 seconds is the first value to give "about 2 hours ago",
    // so the plural wording never meets a 1.
    if (seconds < 120)
        return QStringLiteral("a moment ago");
    if (seconds < 3'600)
        return count(seconds, 60) + QStringLiteral(" minutes ago");
    if (seconds < 7'200)
        return QStringLiteral("about an hour ago");
    if (seconds < 86'400)
        return QStringLiteral("about ") + count(seconds, 3'600) + QStringLiteral(" hours ago");
    if (seconds < 172'800)
        return QStringLiteral("yesterday");
    return count(seconds, 86'400) + QStringLiteral(" days ago");
}

const QStringList& openingAngles() {
    // The position in this list is what "lastGreetingAngle" records, so reordering the entries
    // changes which angle a saved number excludes. The list needs at least two entries, or
    // excluding the last one used could leave nothing to pick from.
    static const QStringList angles{
        QStringLiteral("keep it to a few words, no question."),
        QStringLiteral("be a little playful."),
        QStringLiteral("sound calm and unhurried."),
        QStringLiteral("sound glad to hear from ~, without a question."),
        QStringLiteral("notice the time of day."),
        QStringLiteral(
            "pick up where you left off if your notes say what that was; otherwise keep it simple."),
        QStringLiteral("be warm and plain, like an old friend."),
        QStringLiteral("make it a gentle check-in on how ~ is doing."),
    };
    return angles;
}

QString openingNote(Platform::TimePoint now, const QTimeZone& zone, bool microphoneOff) {
    const std::optional<QString> name = userName();
    const double lastCallEnded = settings().doubleValue(QStringLiteral("lastCallEnded")).value_or(0);
    const qint64 lastAngle = settings().intValue(QStringLiteral("lastGreetingAngle")).value_or(0);

    QList<int> candidates;
    // The saved number is the index plus 1, so 0 can mean that nothing was saved. In that case
    // `lastAngle - 1` is -1, no index matches and all eight angles are candidates; a saved 3
    // excludes index 2 and leaves seven.
    for (int index = 0; index < openingAngles().size(); ++index)
        if (index != lastAngle - 1)
            candidates.append(index);
    const int angle = candidates.at(static_cast<int>(QRandomGenerator::system()->bounded(candidates.size())));
    settings().setInt(QStringLiteral("lastGreetingAngle"), angle + 1);

    const QStringList recent = recentGreetings();

    const QDateTime local = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(), zone);
    // The C locale keeps the weekday and AM/PM in English whatever the user's system language, to
    // match the rest of the note, as in "Monday 3:05 PM".
    QString timeClause =
        QStringLiteral("It's ") + QLocale::c().toString(local, QStringLiteral("dddd h:mm AP"));
    // Without a saved hang-up time the value is 0 and the clause is left out; otherwise the note
    // would count the days since 1970.
    if (lastCallEnded > 0)
        timeClause += QStringLiteral("; you last talked ") +
                      relativeTime(Platform::secondsSince1970(now) - lastCallEnded);

    const QString them = name.value_or(QStringLiteral("them"));
    QStringList sentences;
    sentences << QStringLiteral("[Call started. This note is from the app, not from ") +
                     name.value_or(QStringLiteral("the person you're talking with")) + QStringLiteral(".]");
    sentences << name.value_or(QStringLiteral("They")) + QStringLiteral(" just opened a call with you. ") +
                     timeClause + QStringLiteral(".");
    if (settings().boolValue(QStringLiteral("firstMeeting")).value_or(false)) {
        // The mark is cleared as soon as it is read, so a second note, even for the same call, no
        // longer carries this sentence.
        settings().setBool(QStringLiteral("firstMeeting"), false);
        sentences << QStringLiteral(
            "It's your very first call together, so also say who you are, in a few words.");
    }
    if (microphoneOff)
        sentences << QStringLiteral(
            "Their microphone is off for you, so you can't hear them: say so in a few "
            "words, and that they can type to you in your book or turn it on from Set "
            "Up in your menu.");
    sentences << QStringLiteral(
        "Open the call yourself with one short line in your own words, the way a friend "
        "picks up the phone: natural, never scripted.");
    // The angle is copied first because replace() edits in place and the shared list is const.
    sentences << QStringLiteral("This time: ") + QString(openingAngles().at(angle)).replace(u'~', them);
    if (name)
        sentences << QStringLiteral("Use their name only if it sounds natural.");
    // Only the first four of up to six kept lines are quoted, which are the newest because
    // rememberOpener puts new ones in front.
    if (!recent.isEmpty()) {
        QStringList quoted;
        for (const QString& line : recent.mid(0, kRecentQuoted))
            quoted << u'"' + line + u'"';
        sentences << QStringLiteral("Don't reuse how you opened lately, or start the same way: ") +
                         quoted.join(QStringLiteral(" / ")) + QStringLiteral(".");
    }
    sentences << QStringLiteral(
                     "Mention the time, the day or something real from your notes only if it fits. "
                     "At most one question, never \"How can I help\". Then let ") +
                     them + QStringLiteral(" talk.");
    return sentences.join(u' ');
}

void rememberOpener(const QString& line) {
    static const QRegularExpression tag(QStringLiteral("\\[[^\\]]*\\]"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Tags go before the split, so the blanks on both sides of a removed tag collapse into one:
    // "Hey [smiles] there" becomes "Hey there". A bracket that is never closed does not match and
    // stays in the text.
    const QString cleaned = QString(line).remove(tag).split(space, Qt::SkipEmptyParts).join(u' ');
    if (cleaned.isEmpty())
        return;
    QStringList kept{firstCharacters(cleaned, kOpenerLength)};
    for (const QString& earlier : recentGreetings())
        if (earlier != cleaned)
            kept.append(earlier);
    // The new line is at the front, so the cut to six drops the oldest entries.
    settings().setArray(QStringLiteral("recentGreetings"),
                        QJsonArray::fromStringList(kept.mid(0, kRecentLimit)));
}
