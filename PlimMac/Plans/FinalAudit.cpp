#include "PlimMac/Plans/FinalAudit.h"

#include "Platform/Text/Characters.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Plans/PlanDrafts.h"

QString FinalAudit::promptFor(const std::optional<QString>& name) {
    return QStringLiteral("You audit a plan that a computer helper carried out on ") +
           (name ? *name + QStringLiteral("'s") : QStringLiteral("the user's")) +
           QStringLiteral(
               " Mac. Each step was checked afterwards by a separate helper that only looked and tested. "
               "Decide "
               "whether the decision was really carried out: every step's \"done when\" must be backed by "
               "evidence in the record, not just claimed by the worker. Known facts: his Tavrin folder is "
               "~/Documents/Tavrin, so a file saved there is in his Tavrin folder even where the decision "
               "guessed "
               "another place; repeating work is done by the routines listed at the end of the record, which "
               "start as soon as you say the plan is complete, so a repeating check covered by a routine is "
               "not "
               "a gap, and nothing should be scheduled on the Mac (no cron jobs or LaunchAgents). Reply with "
               "JSON "
               "only: {\"complete\": true or false, \"gaps\": [\"what is missing or unproven, one short "
               "sentence "
               "each\"], \"summary\": \"one or two plain sentences for ") +
           name.value_or(QStringLiteral("the user")) +
           QStringLiteral(": what was done and what proves it\"}");
}

QString FinalAudit::prompt() {
    static const QString text = promptFor(userName());
    return text;
}

QString FinalAudit::auditRecord(const PlanRecord& plan) {
    const QString user = userNameOr(QStringLiteral("the user"));
    QString record = QStringLiteral("Question: ") + plan.question + QStringLiteral("\n\nThe decision: ") +
                     plan.decision +
                     QStringLiteral("\n\nThe plan's steps, each carried out and then checked independently:");
    for (qsizetype i = 0; i < plan.steps.size(); ++i) {
        const PlanStep& step = plan.steps.at(i);
        record += QStringLiteral("\n\n") + QString::number(i + 1) + QStringLiteral(". ") + step.title +
                  QStringLiteral("\nDone when: ") + step.doneWhen;
        if (step.confirmed)
            record += QLatin1Char('\n') + user + QStringLiteral(" confirmed: ") + *step.confirmed;
        record +=
            QStringLiteral("\nWhat the worker reported: ") +
            (step.report ? Platform::Characters::shortened(*step.report, 900) : QStringLiteral("nothing")) +
            QStringLiteral("\nThe independent check: ") +
            (step.status == StepStatus::passed ? QStringLiteral("PASS") : QStringLiteral("not passed")) +
            QStringLiteral(". ") + step.finding.value_or(QString());
    }
    if (!plan.routines.isEmpty()) {
        record += QStringLiteral("\n\nRoutines that start as soon as this audit passes (Tavrin runs them on "
                                 "schedule itself and tells ") +
                  user + QStringLiteral(" what they find):");
        for (const PlanRoutine& routine : plan.routines)
            record += QStringLiteral("\n- ") + routine.scheduleText() + QStringLiteral(": ") + routine.title +
                      QStringLiteral(". ") + routine.work;
    }
    return record;
}

std::optional<FinalAudit::Reading> FinalAudit::read(const QString& reply) {
    const std::optional<QJsonObject> object = PlanDrafts::jsonObject(reply);
    if (!object)
        return std::nullopt;
    const QJsonValue complete = object->value(QStringLiteral("complete"));
    const QJsonValue summary = object->value(QStringLiteral("summary"));
    return Reading{(complete.isBool() && complete.toBool()) ||
                       (complete.isDouble() && complete.toDouble() == 1),
                   PlanDrafts::stringList(object->value(QStringLiteral("gaps"))),
                   summary.isString() ? summary.toString().trimmed() : QString()};
}

PlanStep FinalAudit::gapStep(const QStringList& gaps) {
    const QString joined = gaps.join(QLatin1Char(' '));
    PlanStep step;
    step.title = QStringLiteral("Close the gaps the audit found");
    step.work = joined;
    step.doneWhen = QStringLiteral("Each of these is fixed and proven: ") + joined;
    step.check = QStringLiteral("Check each of these is now fixed: ") + joined;
    step.needsConfirmation = true;
    return step;
}
