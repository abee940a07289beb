/*
 * Puts a question to several models and boils their replies down to one verdict. The ask helpers
 * each run one member request and turn exceptions into values, so a round hands back a result for
 * a failed member too. Those results land in a shared CouncilConvening record, which convene reads
 * between rounds: answers must be complete before voters are picked, and the tally before the
 * winner is asked to rewrite. askFirst uses none of this and simply tries members in turn until
 * one replies.
 */
#include "PlimMac/Council/Council.h"

#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Council/CouncilBallots.h"
#include "PlimMac/Council/CouncilRequests.h"
#include "PlimMac/Council/CouncilRound.h"
#include "PlimMac/Council/GcloudToken.h"
#include "PlimMac/Council/MemberRequest.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using AnswerResult = CouncilConvening::AnswerResult;
using BallotResult = CouncilConvening::BallotResult;

const QString kCategory = QStringLiteral("Council");

// The token a member request of a round runs under: cancelled when the round ends it, or when the
// services stop. `link` ties it to the round while the request runs.
CancelToken underBoth(const CancelToken& stop, const CancelToken& round, CancelToken::Registration& link) {
    // A child, so that ending this one request leaves the stop token, and the other requests under
    // it, running.
    CancelToken request = stop.child();
    // The hook lasts only as long as `link`: the caller must keep it until the request has
    // finished, or the end of the round would no longer reach the request. The captured copy
    // shares its state with the returned token.
    link = round.onCancel([request]() mutable { request.cancel(); });
    return request;
}

// Parameters are taken by value because the coroutine outlives the call that starts it; references
// would dangle after the first suspension. Failures come back inside the result, so nothing is
// thrown at the round.
QCoro::Task<AnswerResult> askAnswer(CouncilServices services, CouncilMember member, QString questionText,
                                    std::optional<QString> token, CancelToken cancel) {
    CancelToken::Registration link;
    try {
        auto asking = MemberRequest::ask(*services.clock, *services.network, std::move(member),
                                         CouncilRequests::answerPrompt(), std::move(questionText),
                                         MemberRequest::kAnswerLimit, std::move(token),
                                         underBoth(services.stop, cancel, link));
        QString text = co_await asking;
        co_return AnswerResult{std::move(text)};
    } catch (...) {
        co_return AnswerResult{std::current_exception()};
    }
}

// Building the request and reading the reply both sit inside the try, so an exception from either
// is returned like a failed request.
QCoro::Task<BallotResult> askBallot(CouncilServices services, CouncilMember voter,
                                    QList<CouncilAnswer> answers, QString questionText,
                                    std::optional<QString> token, CancelToken cancel) {
    CancelToken::Registration link;
    try {
        // Must come before the line that moves `voter` away, since it uses the name. It is also
        // kept until the reply is in, because readBallot interprets the reply against this same
        // request.
        const auto request =
            CouncilRequests::ballotRequest(voter.name, answers, questionText, *QRandomGenerator::system());
        auto asking =
            MemberRequest::ask(*services.clock, *services.network, std::move(voter),
                               CouncilRequests::ballotSystemText(), request.text, MemberRequest::kAnswerLimit,
                               std::move(token), underBoth(services.stop, cancel, link));
        const QString reply = co_await asking;
        co_return BallotResult{CouncilRequests::readBallot(reply, request)};
    } catch (...) {
        co_return BallotResult{std::current_exception()};
    }
}

// Unlike the other two helpers this drops the error: a failed rewrite is just an absent one, and
// convene has already stored the winner's first answer.
QCoro::Task<std::optional<QString>> askFinal(CouncilServices services, CouncilMember winner,
                                             QString finalText, std::optional<QString> token,
                                             CancelToken cancel) {
    CancelToken::Registration link;
    try {
        auto asking = MemberRequest::ask(*services.clock, *services.network, std::move(winner),
                                         CouncilRequests::finalPrompt(), std::move(finalText),
                                         MemberRequest::kAnswerLimit, std::move(token),
                                         underBoth(services.stop, cancel, link));
        std::optional<QString> rewrite = co_await asking;
        co_return rewrite;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Rounds to whole percent, so 2/3 gives 66.67 and then "67%".
QString percent(double support) {
    return QString::number(std::lround(support * 100.0)) + QLatin1Char('%');
}

} // namespace

CouncilServices CouncilServices::standard() {
    // The QPointer turns null when the application object deletes the manager, so a later call
    // makes a new one instead of returning a dangling pointer.
    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance()); // owned by the application
    return {&Platform::Clock::shared(), network.data(), &GcloudToken::shared()};
}

Council::Council(CouncilServices services, QObject* parent)
    : QObject(parent)
    , m_services(services) {
    // The Council works under its own child token: the caller's stop still reaches it, but
    // destroying the Council cancels only its own requests.
    m_services.stop = services.stop.child();
}

// cancel() runs its hooks synchronously, so convenings can resume inside this destructor. A
// QPointer to the Council is not yet null at that point, because QObject's destructor clears it
// later; that is why onEvent has to be emptied before the cancel.
Council::~Council() {
    onEvent = nullptr; // the requests' ends below resume the convenings; their events go nowhere now
    m_services.stop.cancel();
}

QCoro::Task<CouncilVerdict> Council::convene(QString question, QString context) {
    // From here on the coroutine uses these copies and `self` rather than `this`, as the Council
    // may be destroyed during any co_await below.
    const CouncilServices services = m_services;
    const QPointer<Council> self(this);
    // Shared with the rounds' callbacks, so the record exists as long as one of them does. Its own
    // onEvent captures `self` and not the record, which avoids an ownership cycle.
    auto convening = std::make_shared<CouncilConvening>();
    convening->onEvent = [self](const CouncilEvent& event) {
        // Logged before the check on `self`, so silent members reach the log even when nobody
        // listens or the Council is gone.
        if (const auto* silent = event.as<CouncilEvent::Silent>())
            Platform::SystemLog::info(kCategory, QStringLiteral("member \"") + silent->voice +
                                                     QStringLiteral("\" silent: ") + silent->reason);
        if (self && self->onEvent)
            self->onEvent(event);
    };

    const QList<CouncilMember> members = CouncilMembers::loadMembers();
    // Checked before Convened is reported, so a council that is too small throws without having
    // sent an event.
    if (members.size() < 2)
        throw CouncilFailure(QStringLiteral("The council needs at least two members in council.json."));
    QStringList voices;
    for (const CouncilMember& member : members)
        voices.append(member.name);
    Platform::SystemLog::info(kCategory, QStringLiteral("convening ") + QString::number(members.size()) +
                                             QStringLiteral(" members"));
    convening->report({CouncilEvent::Convened{question, voices}});

    // Fetched at most once, before the first round, and only if some member needs it; the answers,
    // ballots and final rounds all reuse this value.
    std::optional<QString> token;
    if (std::any_of(members.begin(), members.end(), [](const auto& m) { return m.usesGcloud; }))
        token = co_await services.tokens->gcloudToken();
    const QString questionText = CouncilRequests::questionText(question, context);

    // The callbacks start a member's request, take its result, and report a member that ran out of
    // time, in that order. They capture by value or through the shared record, so they don't
    // depend on this frame's locals.
    auto answersRound = CouncilRound::round<AnswerResult>(
        *services.clock, members,
        [services, questionText, token](const CouncilMember& member, CancelToken cancel) {
            return askAnswer(services, member, questionText, token, std::move(cancel));
        },
        [convening](const CouncilMember& member, AnswerResult result) {
            convening->takeAnswer(member.name, result);
        },
        [convening](const CouncilMember& member) {
            convening->report({CouncilEvent::Silent{member.name, QStringLiteral("took too long to answer")}});
        },
        kAnswersDeadline, kAnswersGrace);
    co_await answersRound;

    if (convening->answers.isEmpty())
        throw CouncilFailure(QStringLiteral("No one in the council could answer just now."));
    // A vote is pointless here: the only voter would be the author, whose own name the tally
    // drops, leaving a support of 0. The full support of 1.0 is therefore set by hand.
    if (convening->answers.size() == 1) {
        const CouncilAnswer only = convening->answers.first();
        CouncilVerdict verdict{only.voice, only.text, {}, std::nullopt};
        verdict.standings.append({only.voice, 1.0});
        co_return verdict;
    }

    // One fixed copy serves the voters, the tally and the final prompt, so all of them see the
    // same answers in the same order. `names` keeps that order, which the tally uses as its last
    // tie-break.
    const QList<CouncilAnswer> answers = convening->answers;
    QStringList names;
    for (const CouncilAnswer& answer : answers)
        names.append(answer.voice);
    QList<CouncilMember> voters;
    for (const CouncilMember& member : members) {
        if (names.contains(member.name))
            voters.append(member);
    }
    auto ballotsRound = CouncilRound::round<BallotResult>(
        *services.clock, voters,
        [services, answers, questionText, token](const CouncilMember& voter, CancelToken cancel) {
            return askBallot(services, voter, answers, questionText, token, std::move(cancel));
        },
        [convening](const CouncilMember& voter, BallotResult result) {
            convening->takeBallot(voter.name, result);
        },
        [convening](const CouncilMember& voter) {
            convening->report({CouncilEvent::Silent{voter.name, QStringLiteral("ran out of time to vote")}});
        },
        kBallotsDeadline, kBallotsGrace);
    co_await ballotsRound;

    // At least two names go in and each gets a standing, so first() has an element even if no
    // ballot arrived. In that case all supports are 0 and the earliest answer wins.
    const QList<CouncilStanding> standings = CouncilBallots::tally(convening->ballots, names);
    const QString winner = standings.first().voice;
    convening->report({CouncilEvent::Chose{winner, standings}});

    const auto textOf = [&answers](const QString& voice) -> std::optional<QString> {
        for (const CouncilAnswer& answer : answers) {
            if (answer.voice == voice)
                return answer.text;
        }
        return std::nullopt;
    };
    // Set before the final round so that the verdict has a text to fall back on when no rewrite
    // comes.
    convening->verdictAnswer = textOf(winner).value_or(QString());

    const auto winnerMember =
        std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.name == winner; });
    if (winnerMember != members.end()) {
        const QString finalText = CouncilRequests::finalText(questionText, winner, answers, convening->notes);
        // A list of one lets the rewrite use the same round, with its deadline and grace. The
        // time-out callback is empty, so a winner that runs out of time causes no Silent event.
        const QList<CouncilMember> finalists(1, *winnerMember);
        auto finalRound = CouncilRound::round<std::optional<QString>>(
            *services.clock, finalists,
            [services, finalText, token](const CouncilMember& member, CancelToken cancel) {
                return askFinal(services, member, finalText, token, std::move(cancel));
            },
            [convening](const CouncilMember& member, std::optional<QString> rewrite) {
                convening->takeFinal(member.name, rewrite);
            },
            [](const CouncilMember&) {}, kFinalDeadline, kFinalGrace);
        co_await finalRound;
    }
    convening->report({CouncilEvent::Final{winner, convening->verdictAnswer}});

    CouncilVerdict verdict{winner, convening->verdictAnswer, standings, std::nullopt};
    if (standings.size() >= 2) {
        // The runner-up is given with its first answer, as only the winner is asked to rewrite.
        if (const auto text = textOf(standings[1].voice))
            verdict.runnerUp = CouncilVerdict::RunnerUp{standings[1].voice, *text};
    }
    Platform::SystemLog::info(kCategory, QStringLiteral("verdict: \"") + winner + QStringLiteral("\" with ") +
                                             percent(standings.first().support) + QStringLiteral(" support"));
    co_return verdict;
}

QCoro::Task<std::pair<QString, QString>> Council::askFirst(QStringList preferring, QStringList excluding,
                                                           QString system, QString prompt,
                                                           CouncilServices services) {
    QList<CouncilMember> members = CouncilMembers::loadMembers();
    // Excluded names go first, so a name that is in both lists is not asked.
    members.removeIf([&](const CouncilMember& m) { return excluding.contains(m.name); });

    // With members A, B, C, D in the file, `preferring` C, A, C and `excluding` B, the order
    // becomes C, A, D. A preferred name that matches no member adds nothing.
    QList<CouncilMember> order;
    QStringList preferred;
    for (const QString& name : std::as_const(preferring)) {
        if (preferred.contains(name))
            continue; // a name given twice is asked once
        preferred.append(name);
        for (const CouncilMember& member : std::as_const(members)) {
            if (member.name == name)
                order.append(member);
        }
    }
    for (const CouncilMember& member : std::as_const(members)) {
        if (!preferring.contains(member.name))
            order.append(member);
    }

    // Thrown as it stands when there is nobody to ask or when the replies were all empty; a failed
    // request replaces it.
    std::exception_ptr lastFailure =
        std::make_exception_ptr(CouncilFailure(QStringLiteral("No council member answered.")));
    for (const CouncilMember& member : std::as_const(order)) {
        // Fetched when the member's turn comes, so an earlier answer saves the fetch.
        std::optional<QString> token;
        if (member.usesGcloud)
            token = co_await services.tokens->gcloudToken();
        QString text;
        try {
            // `member`, `system` and `prompt` are copied, not moved, because the next turn of the
            // loop may need the texts again.
            auto asking = MemberRequest::ask(*services.clock, *services.network, member, system, prompt,
                                             MemberRequest::kAnswerLimit, token, services.stop);
            text = co_await asking;
        } catch (...) {
            lastFailure = std::current_exception();
            Platform::SystemLog::debug(kCategory, QStringLiteral("member \"") + member.name +
                                                      QStringLiteral("\" failed: ") +
                                                      describeCouncilError(lastFailure));
            continue;
        }
        // An empty reply moves on without touching lastFailure, so an earlier member's error can
        // still be the one thrown at the end.
        if (text.isEmpty())
            continue;
        co_return std::pair{member.name, CouncilBallots::stripIdentity(text, member.name)};
    }
    std::rethrow_exception(lastFailure);
}
