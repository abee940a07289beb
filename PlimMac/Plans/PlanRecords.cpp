#include "PlimMac/Plans/PlanRecords.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>

using nlohmann::json;

namespace {

const QStringList& planStatusTexts() {
    static const QStringList texts{QStringLiteral("proposed"),   QStringLiteral("running"),
                                   QStringLiteral("waiting"),    QStringLiteral("complete"),
                                   QStringLiteral("incomplete"), QStringLiteral("stopped")};
    return texts;
}

const QStringList& stepStatusTexts() {
    static const QStringList texts{QStringLiteral("pending"),  QStringLiteral("working"),
                                   QStringLiteral("checking"), QStringLiteral("passed"),
                                   QStringLiteral("failed"),   QStringLiteral("waiting")};
    return texts;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

json textList(const QStringList& texts) {
    json list = json::array();
    for (const QString& text : texts)
        list.push_back(utf8(text));
    return list;
}

json stepObject(const PlanStep& step) {
    json o = json::object();
    o["title"] = utf8(step.title);
    o["work"] = utf8(step.work);
    o["doneWhen"] = utf8(step.doneWhen);
    o["check"] = utf8(step.check);
    o["needsConfirmation"] = step.needsConfirmation;
    o["status"] = utf8(rawValue(step.status));
    o["attempts"] = step.attempts;
    if (step.confirmed)
        o["confirmed"] = utf8(*step.confirmed);
    if (step.goAhead)
        o["goAhead"] = *step.goAhead;
    if (step.report)
        o["report"] = utf8(*step.report);
    if (step.finding)
        o["finding"] = utf8(*step.finding);
    return o;
}

json routineObject(const PlanRoutine& routine) {
    json o = json::object();
    o["id"] = utf8(routine.id);
    o["title"] = utf8(routine.title);
    o["work"] = utf8(routine.work);
    o["doneWhen"] = utf8(routine.doneWhen);
    o["everyDays"] = routine.everyDays;
    if (routine.runsLeft)
        o["runsLeft"] = *routine.runsLeft;
    o["nextRun"] = utf8(PlanRecords::isoDate(routine.nextRun));
    if (routine.lastRun)
        o["lastRun"] = utf8(PlanRecords::isoDate(*routine.lastRun));
    if (routine.lastResult)
        o["lastResult"] = utf8(*routine.lastResult);
    o["active"] = routine.active;
    o["plan"] = utf8(routine.plan);
    return o;
}

QByteArray pretty(const json& value) {
    // nlohmann's objects keep their keys sorted, so this is the sorted-keys form.
    const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Reads the fields of one JSON object strictly: a missing required key, or any key of the wrong type,
// fails the whole record with a reason.
class FieldReader {
public:
    explicit FieldReader(const json& object)
        : m_object(object) {}

    [[nodiscard]] bool ok() const { return m_problem.isEmpty(); }
    [[nodiscard]] const QString& problem() const { return m_problem; }

    QString text(const char* key) { return optionalText(key, true).value_or(QString()); }
    std::optional<QString> optionalText(const char* key, bool required = false) {
        const json* v = find(key, required);
        if (!v)
            return std::nullopt;
        if (!v->is_string())
            return fail(key, "is not text"), std::nullopt;
        return QString::fromStdString(v->get<std::string>());
    }

    bool flag(const char* key) { return optionalFlag(key, true).value_or(false); }
    std::optional<bool> optionalFlag(const char* key, bool required = false) {
        const json* v = find(key, required);
        if (!v)
            return std::nullopt;
        if (!v->is_boolean())
            return fail(key, "is not a boolean"), std::nullopt;
        return v->get<bool>();
    }

    int integer(const char* key) { return optionalInteger(key, true).value_or(0); }
    std::optional<int> optionalInteger(const char* key, bool required = false) {
        const json* v = find(key, required);
        if (!v)
            return std::nullopt;
        double number = 0;
        if (v->is_number_integer() || v->is_number_unsigned()) {
            number = v->get<double>();
        } else if (v->is_number_float()) {
            number = v->get<double>();
            if (std::trunc(number) != number)
                return fail(key, "is not a whole number"), std::nullopt;
        } else {
            return fail(key, "is not a number"), std::nullopt;
        }
        if (number < -2147483648.0 || number > 2147483647.0)
            return fail(key, "is out of range"), std::nullopt;
        return static_cast<int>(number);
    }

    Platform::TimePoint date(const char* key) {
        return optionalDate(key, true).value_or(Platform::TimePoint{});
    }
    std::optional<Platform::TimePoint> optionalDate(const char* key, bool required = false) {
        const std::optional<QString> text = optionalText(key, required);
        if (!text)
            return std::nullopt;
        const auto when = PlanRecords::parseIsoDate(*text);
        if (!when)
            return fail(key, "is not a date of the form 2026-01-31T09:05:12Z"), std::nullopt;
        return when;
    }

    QStringList texts(const char* key) {
        const json* v = find(key, true);
        QStringList out;
        if (!v)
            return out;
        if (!v->is_array())
            return fail(key, "is not a list"), out;
        for (const json& item : *v) {
            if (!item.is_string())
                return fail(key, "holds something that is not text"), QStringList();
            out.append(QString::fromStdString(item.get<std::string>()));
        }
        return out;
    }

    const json* list(const char* key) {
        const json* v = find(key, true);
        if (v && !v->is_array())
            return fail(key, "is not a list"), nullptr;
        return v;
    }

    template <class Status> Status status(const char* key, std::optional<Status> (*fromRaw)(const QString&)) {
        const QString raw = text(key);
        if (!ok())
            return Status{};
        const auto status = fromRaw(raw);
        if (!status)
            return fail(key, "is no known status"), Status{};
        return *status;
    }

    // A count the engine adds to (attempts, rounds): 0 to PlanStep::kMostCount.
    void requireCount(const char* key, int count) {
        if (ok() && (count < 0 || count > PlanStep::kMostCount))
            fail(QLatin1Char('"') + QLatin1String(key) +
                 QStringLiteral("\" is outside 0 to %1").arg(PlanStep::kMostCount));
    }

    void fail(const char* key, const char* why) {
        if (m_problem.isEmpty())
            m_problem = QLatin1Char('"') + QLatin1String(key) + QStringLiteral("\" ") + QLatin1String(why);
    }
    void fail(const QString& why) {
        if (m_problem.isEmpty())
            m_problem = why;
    }

private:
    const json* find(const char* key, bool required) {
        const auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null()) {
            if (required)
                fail(key, "is missing");
            return nullptr;
        }
        return &*it;
    }

    const json& m_object;
    QString m_problem;
};

std::optional<PlanStep> readStep(const json& value, QString* problem) {
    if (!value.is_object()) {
        if (problem)
            *problem = QStringLiteral("a step is not an object");
        return std::nullopt;
    }
    FieldReader r(value);
    PlanStep step;
    step.title = r.text("title");
    step.work = r.text("work");
    step.doneWhen = r.text("doneWhen");
    step.check = r.text("check");
    step.needsConfirmation = r.flag("needsConfirmation");
    step.status = r.status<StepStatus>("status", &stepStatusFromRawValue);
    step.attempts = r.integer("attempts");
    step.confirmed = r.optionalText("confirmed");
    step.goAhead = r.optionalFlag("goAhead");
    step.report = r.optionalText("report");
    step.finding = r.optionalText("finding");
    r.requireCount("attempts", step.attempts);
    if (!r.ok()) {
        if (problem)
            *problem = QStringLiteral("a step's ") + r.problem();
        return std::nullopt;
    }
    return step;
}

std::optional<PlanRoutine> readRoutine(const json& value, QString* problem) {
    if (!value.is_object()) {
        if (problem)
            *problem = QStringLiteral("a routine is not an object");
        return std::nullopt;
    }
    FieldReader r(value);
    PlanRoutine routine;
    routine.id = r.text("id");
    routine.title = r.text("title");
    routine.work = r.text("work");
    routine.doneWhen = r.text("doneWhen");
    routine.everyDays = r.integer("everyDays");
    routine.runsLeft = r.optionalInteger("runsLeft");
    routine.nextRun = r.date("nextRun");
    routine.lastRun = r.optionalDate("lastRun");
    routine.lastResult = r.optionalText("lastResult");
    routine.active = r.flag("active");
    routine.plan = r.text("plan");
    if (r.ok() && (routine.everyDays < 1 || routine.everyDays > PlanRoutine::kMostDays))
        r.fail(QStringLiteral("\"everyDays\" is outside 1 to %1").arg(PlanRoutine::kMostDays));
    if (r.ok() && routine.runsLeft && (*routine.runsLeft < 0 || *routine.runsLeft > PlanRoutine::kMostRuns))
        r.fail(QStringLiteral("\"runsLeft\" is outside 0 to %1").arg(PlanRoutine::kMostRuns));
    if (r.ok() && !routine.plan.isEmpty() && !PlanRecords::isPlanId(routine.plan))
        r.fail(QStringLiteral("a routine names a plan id of another form"));
    if (!r.ok()) {
        if (problem)
            *problem = r.problem().startsWith(QLatin1Char('"')) ? QStringLiteral("a routine's ") + r.problem()
                                                                : r.problem();
        return std::nullopt;
    }
    return routine;
}

std::optional<json> parse(const QByteArray& bytes, QString* problem) {
    json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded()) {
        if (problem)
            *problem = QStringLiteral("not valid JSON");
        return std::nullopt;
    }
    return value;
}

} // namespace

QString rawValue(PlanStatus status) {
    return planStatusTexts().at(static_cast<int>(status));
}
QString rawValue(StepStatus status) {
    return stepStatusTexts().at(static_cast<int>(status));
}

int statusCaseIndex(const QString& text, const QStringList& six) {
    for (int i = 0; i < 6 && i < six.size(); ++i) {
        if (six.at(i) == text)
            return i;
    }
    return 6;
}

std::optional<PlanStatus> planStatusFromRawValue(const QString& text) {
    const int index = statusCaseIndex(text, planStatusTexts());
    return index < 6 ? std::optional(static_cast<PlanStatus>(index)) : std::nullopt;
}

std::optional<StepStatus> stepStatusFromRawValue(const QString& text) {
    const int index = statusCaseIndex(text, stepStatusTexts());
    return index < 6 ? std::optional(static_cast<StepStatus>(index)) : std::nullopt;
}

QString PlanRoutine::scheduleText() const {
    QString text = everyDays == 1 ? QStringLiteral("Every day")
                   : everyDays == 7
                       ? QStringLiteral("Every week")
                       : QStringLiteral("Every ") + QString::number(everyDays) + QStringLiteral(" days");
    if (runsLeft) {
        text += QStringLiteral(", ") + QString::number(*runsLeft) + QStringLiteral(" time");
        if (*runsLeft != 1)
            text += QLatin1Char('s');
    }
    return text;
}

qsizetype PlanRecord::firstWaitingStep() const {
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (steps.at(i).status == StepStatus::waiting)
            return i;
    }
    return -1;
}

QString PlanRecords::isoDate(Platform::TimePoint when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char('Z');
}

std::optional<Platform::TimePoint> PlanRecords::parseIsoDate(const QString& text) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:Z|([+-])([0-9]{2}"
                       "):([0-9]{2}))")));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return m.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 seconds = QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
    if (m.hasCaptured(7)) {
        if (number(8) > 23 || number(9) > 59)
            return std::nullopt;
        const qint64 offset = number(8) * 3600 + number(9) * 60;
        seconds -= m.capturedView(7) == QLatin1String("+") ? offset : -offset;
    }
    using std::chrono::duration_cast;
    constexpr qint64 earliest = duration_cast<std::chrono::seconds>(Platform::Duration::min()).count();
    constexpr qint64 latest = duration_cast<std::chrono::seconds>(Platform::Duration::max()).count();
    if (seconds < earliest || seconds > latest)
        return std::nullopt; // would wrap around into another century
    return Platform::TimePoint(std::chrono::seconds(seconds));
}

bool PlanRecords::isPlanId(const QString& id) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("plan-[0-9]{8}-[0-9]{6}(?:-(?:[2-9]|[1-9][0-9]{1,2}))?")));
    return form.match(id).hasMatch();
}

QByteArray PlanRecords::encodePlan(const PlanRecord& plan) {
    json o = json::object();
    o["id"] = utf8(plan.id);
    o["question"] = utf8(plan.question);
    o["decision"] = utf8(plan.decision);
    o["created"] = utf8(isoDate(plan.created));
    o["voices"] = textList(plan.voices);
    if (plan.reviewer)
        o["reviewer"] = utf8(*plan.reviewer);
    o["steps"] = json::array();
    for (const PlanStep& step : plan.steps)
        o["steps"].push_back(stepObject(step));
    o["routines"] = json::array();
    for (const PlanRoutine& routine : plan.routines)
        o["routines"].push_back(routineObject(routine));
    o["remember"] = textList(plan.remember);
    o["audit"] = utf8(plan.audit);
    if (plan.approved)
        o["approved"] = *plan.approved;
    o["status"] = utf8(rawValue(plan.status));
    if (plan.outcome)
        o["outcome"] = utf8(*plan.outcome);
    o["rounds"] = plan.rounds;
    return pretty(o);
}

QByteArray PlanRecords::encodeRoutines(const QList<PlanRoutine>& routines) {
    json list = json::array();
    for (const PlanRoutine& routine : routines)
        list.push_back(routineObject(routine));
    return pretty(list);
}

std::optional<PlanRecord> PlanRecords::decodePlan(const QByteArray& bytes, QString* problem) {
    const std::optional<json> value = parse(bytes, problem);
    if (!value)
        return std::nullopt;
    if (!value->is_object()) {
        if (problem)
            *problem = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    FieldReader r(*value);
    PlanRecord plan;
    plan.id = r.text("id");
    plan.question = r.text("question");
    plan.decision = r.text("decision");
    plan.created = r.date("created");
    plan.voices = r.texts("voices");
    plan.reviewer = r.optionalText("reviewer");
    if (const json* steps = r.list("steps")) {
        for (const json& item : *steps) {
            QString why;
            if (auto step = readStep(item, &why))
                plan.steps.append(*step);
            else
                r.fail(why);
        }
    }
    if (const json* routines = r.list("routines")) {
        for (const json& item : *routines) {
            QString why;
            if (auto routine = readRoutine(item, &why))
                plan.routines.append(*routine);
            else
                r.fail(why);
        }
    }
    plan.remember = r.texts("remember");
    plan.audit = r.text("audit");
    plan.approved = r.optionalFlag("approved");
    plan.status = r.status<PlanStatus>("status", &planStatusFromRawValue);
    plan.outcome = r.optionalText("outcome");
    plan.rounds = r.integer("rounds");
    r.requireCount("rounds", plan.rounds);
    if (r.ok() && !isPlanId(plan.id))
        r.fail(QStringLiteral("its id is not of the form plan-yyyyMMdd-HHmmss"));
    if (!r.ok()) {
        if (problem)
            *problem = r.problem();
        return std::nullopt;
    }
    return plan;
}

std::optional<PlanStep> PlanRecords::decodeStep(const QByteArray& bytes, QString* problem) {
    const std::optional<json> value = parse(bytes, problem);
    if (!value)
        return std::nullopt;
    return readStep(*value, problem);
}

PlanRecords::RoutinesReading PlanRecords::decodeRoutines(const QByteArray& bytes) {
    RoutinesReading reading;
    QString problem;
    const std::optional<json> value = parse(bytes, &problem);
    if (!value || !value->is_array()) {
        reading.complete = false;
        reading.problems.append(value ? QStringLiteral("not a JSON array") : problem);
        return reading;
    }
    int position = 0;
    for (const json& item : *value) {
        ++position;
        QString why;
        if (auto routine = readRoutine(item, &why)) {
            reading.routines.append(*routine);
        } else {
            reading.complete = false;
            reading.problems.append(QStringLiteral("routine ") + QString::number(position) +
                                    QStringLiteral(": ") + why);
        }
    }
    return reading;
}

QString PlanRecords::dateText(Platform::TimePoint when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QStringLiteral("MMM d")) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

void PrintTo(PlanStatus status, std::ostream* out) {
    *out << rawValue(status).toStdString();
}
void PrintTo(StepStatus status, std::ostream* out) {
    *out << rawValue(status).toStdString();
}

void PrintTo(const PlanStep& step, std::ostream* out) {
    *out << stepObject(step).dump();
}

void PrintTo(const PlanRoutine& routine, std::ostream* out) {
    *out << QString::fromUtf8(PlanRecords::encodeRoutines({routine})).toStdString();
}

void PrintTo(const PlanRecord& plan, std::ostream* out) {
    *out << QString::fromUtf8(PlanRecords::encodePlan(plan)).toStdString();
}
