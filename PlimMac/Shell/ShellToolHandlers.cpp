#include "PlimMac/Shell/ShellToolHandlers.h"

#include "Platform/Text/Characters.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Shared/Cast.h"
#include "PlimMac/Shell/CouncilRun.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <set>

namespace {

using ToolOutcome = AvatarSession::ToolOutcome;

ToolOutcome answer(const QString& text, bool untrusted = false) {
    return {text, false, untrusted};
}
ToolOutcome refusal(const QString& text) {
    return {text, true, false};
}

QString user() {
    return userNameOr(QStringLiteral("the user"));
}

QString text(const QString& name, const QJsonObject& parameters) {
    return ComputerHands::stringParameter(name, parameters);
}

// The parameter when it is a text, exactly as given; "" otherwise.
QString rawText(const QString& name, const QJsonObject& parameters) {
    const QJsonValue value = parameters.value(name);
    return value.isString() ? value.toString() : QString();
}

const QStringList& letterTools() {
    static const QStringList names{QStringLiteral("come_here"), QStringLiteral("show_letters"),
                                   QStringLiteral("pick_up_letter"), QStringLiteral("put_down_letter"),
                                   QStringLiteral("hide_letters")};
    return names;
}

bool walkingAvailable(const CharacterHooks& c) {
    return c.showsWholeBody && c.comeToPointer && c.showLetters && c.shelf && c.pickUpLetter &&
           c.placeLetter && c.endErrand;
}

bool isTile(const CharacterHooks::Shelf& shelf, std::optional<int> tile) {
    return tile && *tile >= 0 && *tile < shelf.letters.size();
}

bool planEngineAvailable(const PlanEngineHooks& p) {
    return p.startPlan && p.confirmStep && p.statusSummary && p.stopPlan && p.cancelRoutine;
}

} // namespace

ShellToolHandlers::ShellToolHandlers(Circle circle, CouncilRun& council, const CharacterHooks& character,
                                     const PlanEngineHooks& plans)
    : m_circle(std::move(circle))
    , m_council(council)
    , m_character(character)
    , m_plans(plans) {}

// ---- point_at_screen, hold_tool --------------------------------------------------------------------------

ToolOutcome ShellToolHandlers::pointAtScreen(const Vossamar::ClientToolCallEvent& call) {
    const QJsonObject parameters = ComputerHands::parametersOf(call);
    const std::optional<double> x = numberParameter(QStringLiteral("x_percent"), parameters);
    const std::optional<double> y = numberParameter(QStringLiteral("y_percent"), parameters);
    if (!x || !y)
        return refusal(
            QStringLiteral("Give x_percent and y_percent (0 to 100, from the screen's top-left)."));
    const QString label = rawText(QStringLiteral("label"), parameters);
    m_circle(label, *x / 100, *y / 100);
    return answer(QStringLiteral("Circled ") + (label.isEmpty() ? QStringLiteral("that spot") : label) +
                  QStringLiteral(" on ") + userPossessive() + QStringLiteral(" screen."));
}

ToolOutcome ShellToolHandlers::holdTool(const Vossamar::ClientToolCallEvent& call) {
    const std::optional<HandTool> tool =
        HandTools::fromSpoken(rawText(QStringLiteral("tool"), ComputerHands::parametersOf(call)));
    if (!tool) {
        QStringList names;
        for (HandTool t : HandTools::kAll)
            names << HandTools::rawValue(t);
        return refusal(QStringLiteral("Pick one of: ") + names.join(QStringLiteral(", ")) + QLatin1Char('.'));
    }
    if (!m_character.hold)
        return refusal(NotAvailable::handTools());
    HandTools::save(*tool);
    m_character.hold(*tool);
    return answer(QStringLiteral("Now holding the ") + HandTools::title(*tool).toLower() + QLatin1Char('.'));
}

// ---- Walking and letters ---------------------------------------------------------------------------------

std::optional<ToolOutcome> ShellToolHandlers::handleLetterTool(const Vossamar::ClientToolCallEvent& call) {
    if (!letterTools().contains(call.toolName))
        return std::nullopt;
    if (!walkingAvailable(m_character))
        return refusal(NotAvailable::walking());
    if (!m_character.showsWholeBody())
        return refusal(QStringLiteral("This character is shown from the chest up and can't walk."));
    return letterTool(call.toolName, ComputerHands::parametersOf(call));
}

ToolOutcome ShellToolHandlers::letterTool(const QString& name, const QJsonObject& parameters) {
    if (name == QLatin1String("come_here")) {
        m_character.comeToPointer();
        return answer(QStringLiteral("Walking over to ") + userPossessive() + QStringLiteral(" pointer."));
    }
    if (name == QLatin1String("show_letters")) {
        QString word = text(QStringLiteral("word"), parameters);
        if (word.isEmpty()) {
            const QString kind = savedCharacterID();
            const std::optional<Cast::Member> member = Cast::member(kind);
            word = characterName ? characterName(kind) : member ? member->title : kind;
        }
        m_character.showLetters(word);
        return answer(QStringLiteral("The letters of ") + word.toUpper() +
                      QStringLiteral(" are on the shelf beside you."));
    }
    if (name == QLatin1String("hide_letters")) {
        m_character.endErrand();
        return answer(QStringLiteral("The letters are put away."));
    }

    const CharacterHooks::Shelf shelf = m_character.shelf();
    const auto placeOf = [&shelf](qsizetype tile) {
        return tile < qsizetype(shelf.placeOf.size()) ? shelf.placeOf[std::size_t(tile)] : std::nullopt;
    };
    if (name == QLatin1String("pick_up_letter")) {
        if (!shelf.out)
            return refusal(QStringLiteral("No letters are out. Use show_letters first."));
        if (isTile(shelf, shelf.carried))
            return refusal(QStringLiteral("You're already holding the ") + shelf.letters[*shelf.carried] +
                           QStringLiteral(". Put it down first."));
        const QString letter =
            Platform::Characters::first(text(QStringLiteral("letter"), parameters), 1).toUpper();
        for (qsizetype tile = 0; tile < shelf.letters.size(); ++tile) {
            if (shelf.letters[tile] == letter && placeOf(tile)) {
                m_character.pickUpLetter(int(tile));
                return answer(QStringLiteral("Walking over to pick up the ") + letter + QLatin1Char('.'));
            }
        }
        return refusal(QStringLiteral("That letter isn't on the shelf."));
    }

    // put_down_letter
    if (!isTile(shelf, shelf.carried))
        return refusal(QStringLiteral("You aren't holding a letter."));
    const bool atStart = text(QStringLiteral("place"), parameters).toLower() == QLatin1String("start");
    std::set<int> taken;
    for (qsizetype tile = 0; tile < shelf.letters.size(); ++tile)
        if (const std::optional<int> place = placeOf(tile))
            taken.insert(*place);
    std::optional<int> target;
    for (int place = 0; place < shelf.places; ++place) {
        if (taken.count(place))
            continue;
        target = place;
        if (atStart)
            break;
    }
    if (!target)
        return refusal(QStringLiteral("There's no empty place on the shelf."));
    m_character.placeLetter(*target);
    return answer(QStringLiteral("Carrying the ") + shelf.letters[*shelf.carried] +
                  QStringLiteral(" to the ") + (atStart ? QStringLiteral("start") : QStringLiteral("end")) +
                  QStringLiteral(" of the shelf."));
}

// ---- ask_council -----------------------------------------------------------------------------------------

ToolOutcome ShellToolHandlers::askCouncil(const Vossamar::ClientToolCallEvent& call) {
    const QJsonObject parameters = ComputerHands::parametersOf(call);
    const QString question = text(QStringLiteral("question"), parameters);
    if (question.isEmpty())
        return refusal(QStringLiteral("Give the council a question."));
    if (const std::optional<QString>& running = m_council.councilQuestion())
        return refusal(
            QStringLiteral("The council is still on \"") + *running +
            QStringLiteral("\"; its answer will arrive as a [Council] message. Ask again after that."));
    const QJsonValue carry = parameters.value(QStringLiteral("carry_out"));
    const bool carryOut =
        carry.toBool(false) || carry.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    m_council.runCouncil(question, text(QStringLiteral("context"), parameters), carryOut);
    return answer(QStringLiteral("The council is meeting, and ") + user() +
                  QStringLiteral(" can watch the debate in your book. Their answer will arrive as a message "
                                 "starting with [Council]") +
                  (carryOut
                       ? QStringLiteral(", then the plan to carry it out starts on its own because he asked "
                                        "you to get it done.")
                       : QStringLiteral(", then a plan to carry it out.")) +
                  QStringLiteral(" Until then, keep talking with him."));
}

// ---- Plan tools ------------------------------------------------------------------------------------------

std::optional<ToolOutcome> ShellToolHandlers::handlePlanTool(const Vossamar::ClientToolCallEvent& call) {
    static const QStringList names{QStringLiteral("start_plan"), QStringLiteral("confirm_plan_step"),
                                   QStringLiteral("plan_status"), QStringLiteral("stop_plan"),
                                   QStringLiteral("cancel_routine")};
    const QString& name = call.toolName;
    if (!names.contains(name))
        return std::nullopt;
    if (!planEngineAvailable(m_plans))
        return refusal(NotAvailable::plans());
    if (name == QLatin1String("start_plan"))
        return answer(m_plans.startPlan(goAheadText()));
    if (name == QLatin1String("plan_status"))
        return answer(m_plans.statusSummary(), true);
    if (name == QLatin1String("stop_plan"))
        return answer(m_plans.stopPlan());
    const QJsonObject parameters = ComputerHands::parametersOf(call);
    if (name == QLatin1String("confirm_plan_step"))
        return answer(m_plans.confirmStep(confirmedText(parameters), stepNumber(parameters), std::nullopt));
    return answer(m_plans.cancelRoutine(text(QStringLiteral("title"), parameters)));
}

// ---- Parameter readers -----------------------------------------------------------------------------------

std::optional<double> ShellToolHandlers::numberParameter(const QString& name, const QJsonObject& parameters) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QJsonValue value = parameters.value(name);
    double number = 0;
    if (value.isDouble())
        number = value.toDouble();
    else if (value.isString() && decimal.match(value.toString()).hasMatch())
        number = value.toString().toDouble();
    else
        return std::nullopt;
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<QString> ShellToolHandlers::confirmedText(const QJsonObject& parameters) {
    const QString what = rawText(QStringLiteral("what_they_confirmed"), parameters);
    return what.isEmpty() ? std::nullopt : std::optional(what);
}

std::optional<qint64> ShellToolHandlers::stepNumber(const QJsonObject& parameters) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    constexpr double kBeyond = 0x1p63; // the first whole number qint64 cannot hold
    const QJsonValue value = parameters.value(QStringLiteral("step"));
    if (value.isDouble()) {
        const double whole = std::trunc(value.toDouble());
        if (!(whole >= -kBeyond && whole < kBeyond))
            return std::nullopt;
        return static_cast<qint64>(whole);
    }
    const QString written = text(QStringLiteral("step"), parameters);
    if (!integer.match(written).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 step = written.toLongLong(&ok);
    return ok ? std::optional(step) : std::nullopt;
}

QString ShellToolHandlers::goAheadText() {
    return user() + QStringLiteral(" said to go ahead.");
}
