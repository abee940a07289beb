/*
 * Writes the prompts that ask a model to draft and to audit a plan, and reads the replies back
 * into plan records. A reply goes through parseDraft, which cuts out the JSON object, turns its
 * entries into steps, routines and facts, and applies the size limits. draftText goes the other
 * way and turns a draft into plain text for an auditor or a reviser. The readers accept loose
 * replies: an entry that lacks its required text is dropped without failing the draft. The only
 * state kept between calls is the two finished prompts and one compiled pattern, each built on
 * first use.
 */
#include "PlimMac/Plans/PlanDrafts.h"

#include "PlimMac/Call/UserSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <cmath>

namespace {

QString person(const std::optional<QString>& name) {
    return name.value_or(QStringLiteral("the user"));
}
QString owner(const std::optional<QString>& name) {
    return name ? *name + QStringLiteral("'s") : QStringLiteral("the user's");
}

// `value` when it is an array whose elements are all objects; otherwise nothing to read.
QList<QJsonObject> objects(const QJsonValue& value) {
    QList<QJsonObject> out;
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        // One element of another kind empties the whole result, so [{...}, "x"] gives no objects
        // at all, not one.
        if (!element.isObject())
            return {};
        out.append(element.toObject());
    }
    return out;
}

// Text for the list elements that stringList can't take as a string or an object. An object would
// reach the default case and give an empty string.
QString printed(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers below 1e15 print without a point or exponent, so 3.0 becomes "3"; the
        // limit also keeps the cast within qint64. Others get 17 significant digits, enough to
        // restore the same double, so 0.1 prints as 0.10000000000000001.
        if (std::trunc(number) == number && std::abs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
        return QStringLiteral("null");
    default:
        return value.toString();
    }
}

} // namespace

// The JSON keys spelled out in this text are the ones parseStep, parseRoutine and parseDraft look
// up, so a key has to change in both places. The same goes for the numbers of steps, routines and
// facts: here they are only a request, while parseDraft cuts the lists at kMaxSteps, kMaxRoutines
// and kMaxFacts.
QString PlanDrafts::draftPromptFor(const std::optional<QString>& name) {
    const QString who = person(name);
    return QStringLiteral("You turn a decision into a plan that a personal assistant will carry out on ") +
           owner(name) +
           QStringLiteral(
               " Mac with a computer helper that can use the terminal, files, browsers and apps. Reply with "
               "JSON "
               "only, nothing else:\n"
               "{\"steps\": [{\"title\": \"short imperative\", \"do\": \"exactly what to do, with the "
               "details "
               "from the decision\", \"done_when\": \"what will be true when it's done, something that can "
               "be "
               "checked\", \"check\": \"how to test it without changing anything: commands to run, files or "
               "pages to open, and what they must show\", \"needs_confirmation\": false}], \"routines\": "
               "[{\"title\": \"...\", \"do\": \"...\", \"done_when\": \"...\", \"every_days\": 7, \"times\": "
               "8}], \"remember\": [\"short facts worth remembering later\"]}\n"
               "Rules: one to six steps, only work the helper can really do on his Mac: research, drafting, "
               "making files, updating sites or tools he has access to, checking things. Anything only ") +
           who +
           QStringLiteral(
               " can do (signing, calling someone, paying) becomes a step that prepares it for him. Each "
               "check "
               "and routine runs in a read-only sandbox that can read files and, when needed, load pages, "
               "but "
               "can't open apps or render documents, so make every check provable by reading. One that loads "
               "pages can read only files in ~/Documents/Tavrin, so keep any file such a check needs there. "
               "A "
               "text file can be checked as it is; only a layout claim about a document an app must render "
               "(a "
               "Word file that has to fit on one page) also needs the step to export a PDF and record the "
               "document's checksum beside it, as evidence for the check. Nor can it see inside the Trash, "
               "so "
               "a step that moves something to the Trash is checked by confirming it's gone from where it "
               "was. "
               "needs_confirmation is true for any step that sends, posts, publishes, buys, pays, deletes, "
               "or "
               "changes settings or prices customers see. Never invent facts, accounts, addresses or file "
               "paths: when something is unknown, an early step finds it out. His Tavrin folder is "
               "~/Documents/Tavrin: put files there unless the decision says where. Anything that repeats (a "
               "weekly check, a reminder, a follow-up) is a routine, never a step: Tavrin runs routines "
               "itself "
               "and passes what they find to the assistant, who tells ") +
           who +
           QStringLiteral(
               ", so no step may schedule anything (no cron jobs, LaunchAgents, launchd, login items or "
               "scheduled scripts: this computer runs no background services). Routines only for follow-ups "
               "the "
               "decision itself calls for, at most three, and they only look, count, check and report: never "
               "send, post, buy, pay, delete or change anything. \"times\" is how many runs, or null for "
               "until "
               "cancelled. At most five facts to remember, each one sentence. If nothing in the decision "
               "needs "
               "doing on the Mac, reply {\"steps\": [], \"routines\": [], \"remember\": [one or two "
               "facts]}.");
}

// The reply keys "approved" and "problems" are read by name in Plans::planFromDecision. The rules
// here mirror those of the draft prompt; if only one of the two changes, the auditor flags what
// the planner was told to do.
QString PlanDrafts::planAuditPromptFor(const std::optional<QString>& name) {
    return QStringLiteral("You audit a plan before it runs on ") + owner(name) +
           QStringLiteral(
               " Mac. Approve it only if every step is concrete and doable by a computer helper on his Mac, "
               "its "
               "\"done when\" can be tested and its check tests it without changing anything, the steps are "
               "in "
               "a sensible order, and together they carry out the decision. Every step that sends, posts, "
               "publishes, buys, pays, deletes, or changes settings or prices customers see must have "
               "needs_confirmation true. Flag anything that relies on facts nobody gave, any routine that "
               "would "
               "change something, and any step that schedules something on the Mac (cron, LaunchAgents, "
               "launchd, login items): repeating work belongs in routines, which Tavrin runs itself and "
               "which "
               "report to the assistant. Evidence a step leaves for its check (a PDF export, a checksum) is "
               "fine, not an extra deliverable. Known facts: his Tavrin folder is ~/Documents/Tavrin, and "
               "the "
               "helper works in his home folder with his permissions. Reply with JSON only: {\"approved\": "
               "true "
               "or false, \"problems\": [\"one short sentence per problem\"]}");
}

QString PlanDrafts::draftPrompt() {
    // The name is read once, on the first call. A name changed later doesn't reach this prompt
    // until the program starts again.
    static const QString prompt = draftPromptFor(userName());
    return prompt;
}

QString PlanDrafts::planAuditPrompt() {
    // Built once, with the name as it was on the first call, like the draft prompt.
    static const QString prompt = planAuditPromptFor(userName());
    return prompt;
}

// Reads from the first opening brace to the last closing one, so words or a code fence around the
// object do no harm: Here it is: {"steps": []} Done. gives the object. Braces in the surrounding
// words end up inside the cut, and the parse then fails.
std::optional<QJsonObject> PlanDrafts::jsonObject(const QString& reply) {
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    const qsizetype close = reply.lastIndexOf(QLatin1Char('}'));
    // A missing brace gives -1. The last test covers text such as "} {", where the cut would have
    // a negative length.
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(reply.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A missing key, another type and a string of spaces all come back empty, so callers need only
// isEmpty() to reject them.
QString PlanDrafts::stringValue(const QJsonValue& value) {
    return value.isString() ? value.toString().trimmed() : QString();
}

// Accepts numbers, booleans and strings that are wholly a decimal number, since models often quote
// their numbers. Nothing comes back for null, a missing key or other text, which lets the caller
// choose its own default.
std::optional<int> PlanDrafts::intValue(const QJsonValue& value) {
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isBool()) {
        number = value.toBool() ? 1 : 0;
    } else {
        static const QRegularExpression decimal(QRegularExpression::anchoredPattern(
            QStringLiteral("[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?")));
        const QString text = stringValue(value);
        if (!decimal.match(text).hasMatch())
            return std::nullopt;
        number = text.toDouble();
    }
    // Text can match the pattern and still be too large for a double: "1e999" becomes infinite and
    // is refused here.
    if (!std::isfinite(number))
        return std::nullopt;
    // Rounds halves away from zero, so 2.5 gives 3. The clamp comes before the cast because
    // casting a double outside the range of int is undefined.
    return static_cast<int>(std::clamp(std::round(number), -1'000'000.0, 1'000'000.0));
}

// Gives one text per element, trimmed, with the empty ones left out. A value that isn't an array
// gives an empty list.
QStringList PlanDrafts::stringList(const QJsonValue& value) {
    QStringList out;
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        QString text;
        if (element.isString()) {
            text = element.toString();
        } else if (element.isObject()) {
            QStringList parts;
            const QJsonObject object = element.toObject();
            // The string members are joined in key order, because QJsonObject iterates sorted by
            // key: {"step": "2", "issue": "no check"} becomes "no check 2". Members of other types
            // are skipped.
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it.value().isString())
                    parts << it.value().toString();
            }
            text = parts.join(QLatin1Char(' '));
        } else {
            // Numbers, booleans, null and nested arrays are printed, not dropped, so in a problem
            // list they still count as an entry.
            text = printed(element);
        }
        text = text.trimmed();
        if (!text.isEmpty())
            out << text;
    }
    return out;
}

// A step needs a title and something to do, and is dropped without them. done_when and check may
// be missing and are then empty.
std::optional<PlanStep> PlanDrafts::parseStep(const QJsonObject& object) {
    PlanStep step;
    step.title = stringValue(object.value(QStringLiteral("title")));
    step.work = stringValue(object.value(QStringLiteral("do")));
    if (step.title.isEmpty() || step.work.isEmpty())
        return std::nullopt;
    // The second spelling is read only when the first key is absent. An explicit null under the
    // first key is therefore used as it is, and leads to asking.
    const QJsonValue confirm = object.contains(QStringLiteral("needs_confirmation"))
                                   ? object.value(QStringLiteral("needs_confirmation"))
                                   : object.value(QStringLiteral("needsConfirmation"));
    const QString said = stringValue(confirm).toLower();
    // Only a clear no lifts the confirmation: false, 0, "false" or "no" in any case. A missing
    // key, null, 1 or "maybe" all leave the step waiting for the user's OK.
    const bool no = (confirm.isBool() && !confirm.toBool()) ||
                    (confirm.isDouble() && confirm.toDouble() == 0) || said == QStringLiteral("false") ||
                    said == QStringLiteral("no");
    step.needsConfirmation = !no;
    step.doneWhen = stringValue(object.value(QStringLiteral("done_when")));
    step.check = stringValue(object.value(QStringLiteral("check")));
    return step;
}

std::optional<PlanRoutine> PlanDrafts::parseRoutine(const QJsonObject& object, Platform::TimePoint now) {
    PlanRoutine routine;
    routine.title = stringValue(object.value(QStringLiteral("title")));
    routine.work = stringValue(object.value(QStringLiteral("do")));
    if (routine.title.isEmpty() || routine.work.isEmpty())
        return std::nullopt;
    routine.doneWhen = stringValue(object.value(QStringLiteral("done_when")));
    // A missing or unreadable interval means 7 days. The range starts at 1, so 0 or -3 becomes 1,
    // and values above kMostDays come down to it.
    routine.everyDays = std::clamp(intValue(object.value(QStringLiteral("every_days"))).value_or(7), 1,
                                   PlanRoutine::kMostDays);
    // Without a readable number runsLeft keeps its default; the prompt uses null for a routine
    // that runs until cancelled. A number is held between 1 and kMostRuns, so 0 still gives one
    // run.
    if (const auto times = intValue(object.value(QStringLiteral("times"))))
        routine.runsLeft = std::clamp(*times, 1, PlanRoutine::kMostRuns);
    // Each parse makes a new id, so the same routine in a first draft and in its revision has two
    // different ids.
    routine.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    routine.nextRun = now;
    return routine;
}

// Returns nothing only when the reply holds no JSON object. An object without usable steps is
// still a draft, with an empty list, and planFromDecision relies on that to tell advice from
// failure.
std::optional<PlanDrafts::Draft> PlanDrafts::parseDraft(const QString& reply, Platform::TimePoint now) {
    const std::optional<QJsonObject> object = jsonObject(reply);
    if (!object)
        return std::nullopt;
    Draft draft;
    for (const QJsonObject& item : objects(object->value(QStringLiteral("steps")))) {
        // The limit counts the steps that were kept, so a dropped entry doesn't take up a place.
        // Steps beyond the limit are left out and the order stays as given.
        if (auto step = parseStep(item); step && draft.steps.size() < kMaxSteps)
            draft.steps.append(*step);
    }
    for (const QJsonObject& item : objects(object->value(QStringLiteral("routines")))) {
        if (auto routine = parseRoutine(item, now); routine && draft.routines.size() < kMaxRoutines)
            draft.routines.append(*routine);
    }
    const QJsonValue remember = object->value(QStringLiteral("remember"));
    if (remember.isArray()) {
        const QJsonArray facts = remember.toArray();
        // Uses stringValue and not stringList, so that only real strings become facts; numbers and
        // objects are skipped, not turned into text.
        for (const QJsonValue& fact : facts) {
            const QString text = stringValue(fact);
            if (!text.isEmpty() && draft.remember.size() < kMaxFacts)
                draft.remember.append(text);
        }
    }
    return draft;
}

// Numbers the step from 1. The confirmation mark is there for the auditor, who has to check that
// steps which send, pay or delete carry it.
QString PlanDrafts::draftLine(qsizetype index, const PlanStep& step) {
    QString line = QString::number(index + 1) + QStringLiteral(". ") + step.title;
    if (step.needsConfirmation)
        line += QStringLiteral(" [needs confirmation]");
    return line + QStringLiteral("\n   Do: ") + step.work + QStringLiteral("\n   Done when: ") +
           step.doneWhen + QStringLiteral("\n   Check: ") + step.check;
}

// Lists steps, then routines, then facts, joined by line breaks. Auditors get this text, and so
// does the reviser as its first plan, so a field that isn't printed here can't be judged by them.
// An empty draft gives an empty string.
QString PlanDrafts::draftText(const QList<PlanStep>& steps, const QList<PlanRoutine>& routines,
                              const QStringList& remember) {
    QStringList lines;
    for (qsizetype i = 0; i < steps.size(); ++i)
        lines << draftLine(i, steps.at(i));
    for (const PlanRoutine& routine : routines)
        lines << QStringLiteral("Routine, ") + routine.scheduleText().toLower() + QStringLiteral(": ") +
                     routine.title + QStringLiteral(". ") + routine.work;
    for (const QString& fact : remember)
        lines << QStringLiteral("Remember: ") + fact;
    return lines.join(QLatin1Char('\n'));
}
