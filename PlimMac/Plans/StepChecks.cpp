#include "PlimMac/Plans/StepChecks.h"

#include "Platform/Text/Characters.h"
#include "PlimMac/Call/UserSettings.h"

#include <QRegularExpression>

using Platform::Characters::shortened;

namespace {

QString person() {
    return userNameOr(QStringLiteral("the user"));
}
QString owner() {
    const auto name = userName();
    return name ? *name + QStringLiteral("'s") : QStringLiteral("the user's");
}

constexpr auto kOptions = QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption |
                          QRegularExpression::UseUnicodePropertiesOption;

} // namespace

QString StepChecks::workerPrompt(const PlanRecord& plan, qsizetype index, const PlanStep& step) {
    const QString who = person();
    QStringList lines{
        QStringLiteral("You are carrying out step ") + QString::number(index + 1) + QStringLiteral(" of ") +
            QString::number(plan.steps.size()) + QStringLiteral(" of a plan ") + who +
            QStringLiteral(" approved."),
        QStringLiteral("The decision it carries out: ") + plan.decision,
        QStringLiteral("This step: ") + step.title,
        QStringLiteral("What to do: ") + step.work,
        QStringLiteral("It is done when: ") + step.doneWhen,
        QStringLiteral("Afterwards someone else will check it independently, like this: ") + step.check,
    };
    if (step.confirmed)
        lines << who + QStringLiteral(" confirmed: ") + *step.confirmed;
    if (step.attempts >= 2 && step.finding)
        lines << QStringLiteral("Your last attempt didn't pass that check. What the checker found: ") +
                     *step.finding + QStringLiteral(" Fix it.");
    lines << QStringLiteral(
                 "Do this whole step and only this step, then test your own work the way it will be "
                 "checked. End with one to three plain sentences for ") +
                 who +
                 QStringLiteral(
                     ", then a line starting EVIDENCE: that lists what you did and what proves it: "
                     "commands you ran and their key output, full paths of files you made or changed, "
                     "addresses you checked and what they showed.");
    return lines.join(QLatin1Char('\n'));
}

QString StepChecks::checkPrompt(const PlanStep& step, const std::optional<QString>& decision) {
    QStringList lines{
        QStringLiteral("Check, without changing anything, whether one step of a plan on ") + owner() +
        QStringLiteral(" Mac is really done. Don't fix anything, don't redo the work, and don't take "
                       "the worker's word for it: look and test for yourself.")};
    if (decision)
        lines << QStringLiteral(
                     "The decision the plan carries out (the source of truth for wording and numbers): ") +
                     *decision;
    lines << QStringLiteral("The step: ") + step.title << QStringLiteral("It is done when: ") + step.doneWhen
          << QStringLiteral("How to check: ") + step.check
          << QStringLiteral("What the worker says it did: ") +
                 (step.report ? shortened(*step.report, 1800) : QStringLiteral("nothing"))
          << QStringLiteral(
                 "Run the checks yourself (commands, open the files, load the pages). Where your sandbox "
                 "can't check something directly (for example render a document), use evidence the "
                 "step left, such as an exported PDF whose recorded checksum matches the current file, "
                 "and say so in your finding. Your sandbox keeps you out of the Trash: for something moved "
                 "there, finding it gone from where it was is the check. End with exactly one line "
                 "VERDICT: PASS or VERDICT: FAIL, then one line FINDING: what you checked and what you "
                 "saw, in one or two sentences.");
    return lines.join(QLatin1Char('\n'));
}

QString StepChecks::routinePrompt(const PlanRoutine& routine) {
    const QString who = person();
    return QStringLiteral("This is a routine ") + who + QStringLiteral(" set up from a plan he approved: ") +
           routine.title + QStringLiteral("\nWhat to do: ") + routine.work +
           QStringLiteral("\nIt is done when: ") + routine.doneWhen +
           QStringLiteral(
               "\nOnly look, count, check and report: don't send, post, buy, pay, delete or change "
               "anything. End with one to three plain sentences for ") +
           who + QStringLiteral(", then a line starting EVIDENCE: with what you checked and what you saw.");
}

QString StepChecks::replySummary(const QString& reply) {
    const qsizetype marker = reply.indexOf(QStringLiteral("EVIDENCE:"), 0, Qt::CaseInsensitive);
    return shortened((marker < 0 ? reply : reply.left(marker)).trimmed(), 400);
}

QStringList StepChecks::matches(const QString& pattern, const QString& text) {
    // (*ANY): every Unicode line break ends a line for ^, $ and ".", as in the reply's own lines.
    const QRegularExpression expression(QStringLiteral("(*ANY)") + pattern, kOptions);
    QStringList out;
    if (!expression.isValid())
        return out;
    auto it = expression.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart(1) >= 0)
            out << match.captured(1).trimmed();
    }
    return out;
}

StepChecks::Reading StepChecks::parseVerdict(const QString& reply) {
    const QStringList verdicts = matches(QStringLiteral("^\\W*(VERDICT\\b.*(?:PASS|FAIL).*)$"), reply);
    const QStringList findings = matches(QStringLiteral("^\\W*FINDING\\W*:\\s*(.+)$"), reply);
    Reading reading;
    reading.finding = findings.isEmpty() ? shortened(replySummary(reply), 300) : findings.last();
    if (verdicts.isEmpty())
        return reading;

    static const QRegularExpression clean(
        QRegularExpression::anchoredPattern(QStringLiteral("VERDICT\\W*:?\\W*(PASS|FAIL)(?:ED|S)?\\W*")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    bool allClean = true;
    QList<Verdict> said;
    for (const QString& line : verdicts) {
        if (!clean.match(line).hasMatch()) {
            allClean = false;
            continue;
        }
        said << (line.toUpper().contains(QStringLiteral("FAIL")) ? Verdict::fail : Verdict::pass);
    }
    if (allClean && said.count(said.first()) == said.size()) {
        reading.verdict = said.first();
        return reading;
    }
    const bool mentionsFail = std::any_of(verdicts.cbegin(), verdicts.cend(), [](const QString& line) {
        return line.toUpper().contains(QStringLiteral("FAIL"));
    });
    if (mentionsFail) {
        reading.verdict = Verdict::fail;
        reading.finding =
            QStringLiteral("The check's verdict lines disagree or aren't clean. ") + reading.finding;
    }
    return reading;
}

bool StepChecks::needsWeb(const QString& text) {
    static const QRegularExpression web(
        QStringLiteral(
            "https?://|www\\.|\\b[\\w-]+\\.(com|net|org|io|ai|app|dev|co|us|me|info|today|studio|"
            "health|cloud|site|online|tech|store|shop|network|solutions|digital)\\b|\\b(website|web "
            "site|webpage|web page|homepage|landing page|site|url|link|online|internet|web search|"
            "google|domain|dns|browser|inbox|email)s?\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return web.match(text).hasMatch();
}
