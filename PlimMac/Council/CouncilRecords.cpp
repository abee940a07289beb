#include "PlimMac/Council/CouncilRecords.h"

#include <cmath>
#include <ostream>

QString CouncilVerdict::message() const {
    // std::lround rounds halves away from zero: 62.5 % shows as 63 %.
    const double support = standings.isEmpty() ? 1.0 : standings.first().support;
    const long percent = std::lround(support * 100.0);
    QString text = QStringLiteral("[Council] Your council of ") + QString::number(standings.size()) +
                   QStringLiteral(" voices answered. Best answer, from ") + winner + QStringLiteral(" (") +
                   QString::number(percent) + QStringLiteral("% support): ") + answer;
    if (runnerUp)
        text += QStringLiteral(" The strongest other view, from ") + runnerUp->voice + QStringLiteral(": ") +
                runnerUp->answer;
    return text;
}

CouncilFailure::CouncilFailure(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8()) {}

QString describeCouncilError(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const CouncilError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

namespace {
std::ostream& operator<<(std::ostream& out, const QString& s) {
    return out << '"' << s.toStdString() << '"';
}
std::ostream& operator<<(std::ostream& out, const QStringList& list) {
    out << '[';
    for (qsizetype i = 0; i < list.size(); ++i)
        out << (i ? ", " : "") << list[i];
    return out << ']';
}
std::ostream& operator<<(std::ostream& out, const QList<CouncilStanding>& list) {
    out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        out << (i ? ", " : "");
        PrintTo(list[i], &out);
    }
    return out << ']';
}
} // namespace

void PrintTo(const CouncilStanding& standing, std::ostream* out) {
    *out << standing.voice << ':' << standing.support;
}

void PrintTo(const CouncilVerdict& verdict, std::ostream* out) {
    *out << "Verdict{winner " << verdict.winner << ", answer " << verdict.answer << ", standings "
         << verdict.standings;
    if (verdict.runnerUp)
        *out << ", runner-up " << verdict.runnerUp->voice << ": " << verdict.runnerUp->answer;
    *out << '}';
}

void PrintTo(const CouncilBallot& ballot, std::ostream* out) {
    *out << "Ballot{" << ballot.voter << ' ' << ballot.order << '}';
}

void PrintTo(const CouncilEvent& event, std::ostream* out) {
    std::visit(
        [out](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, CouncilEvent::Convened>)
                *out << "convened(" << e.question << ", " << e.voices << ')';
            else if constexpr (std::is_same_v<E, CouncilEvent::Answered>)
                *out << "answered(" << e.voice << ", " << e.text << ')';
            else if constexpr (std::is_same_v<E, CouncilEvent::Silent>)
                *out << "silent(" << e.voice << ", " << e.reason << ')';
            else if constexpr (std::is_same_v<E, CouncilEvent::Ranked>)
                *out << "ranked(" << e.voice << ", best " << e.best << ", " << e.note << ')';
            else if constexpr (std::is_same_v<E, CouncilEvent::Chose>)
                *out << "chose(" << e.winner << ", " << e.standings << ')';
            else
                *out << "final(" << e.voice << ", " << e.text << ')';
        },
        event.value);
}
