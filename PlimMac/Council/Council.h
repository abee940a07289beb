#pragma once
// Council: puts one question to every advisor in council.json and returns a single, ranked answer.
//
// A convening runs four steps, reporting each through onEvent:
//   answers  every member answers the question on its own (45 s, 12 s grace)
//   ballots  every member that answered ranks the others' answers, shown without authors (35 s, 10 s)
//   tally    the ballots are scored; the best-supported answer wins
//   final    the winner rewrites its answer in the light of the others and the reviewers' notes (45 s)
// Events, in order: convened; one answered/silent per member in arrival order, then silent "took too
// long to answer" for each member still out, in file order; one ranked/silent per voter in arrival
// order, then silent "ran out of time to vote" likewise; chose; final. With a single answer the verdict
// comes at once, without ballots, chose or final.
//
// askFirst asks members one at a time, preferred ones first, for one usable answer (no vote, no events).
//
// A member's failure never fails a convening; it is reported as silent. Errors thrown are
// CouncilError values (catch `const std::exception&`, or use describeCouncilError()).
//
// Threads: main thread only; onEvent is called there, synchronously, once per event. Ownership: the
// services must outlive every call. A convening keeps its working data in its own frame; if the
// Council is destroyed meanwhile, its member requests end at once (as cancelled), so the convening
// ends promptly, and its events are dropped.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Council/CancelToken.h"
#include "PlimMac/Council/CouncilMembers.h"
#include "PlimMac/Council/CouncilRecords.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>
#include <utility>

class GcloudToken;
class QNetworkAccessManager;

// What the council's requests use from outside. None is owned.
struct CouncilServices {
    Platform::Clock* clock = nullptr;         // deadlines, grace times, hedging, time-outs, token expiry
    QNetworkAccessManager* network = nullptr; // every member request
    GcloudToken* tokens = nullptr;            // the Google Cloud token cache
    // Cancelled by the owner of the work that asks (a Council, the plan engine) when it goes: every
    // member request under way under it ends at once, as cancelled, and later ones are not sent.
    CancelToken stop;

    // Clock::shared(), the council's network manager (owned by the application object) and
    // GcloudToken::shared(). Needs a QCoreApplication.
    static CouncilServices standard();
};

class Council final : public QObject {
    Q_OBJECT
public:
    using Event = CouncilEvent;
    using Standing = CouncilStanding;
    using Verdict = CouncilVerdict;
    using Ballot = CouncilBallot;
    using Member = CouncilMember;
    using Failure = CouncilFailure;

    static constexpr Platform::Duration kAnswersDeadline = std::chrono::seconds(45);
    static constexpr Platform::Duration kAnswersGrace = std::chrono::seconds(12);
    static constexpr Platform::Duration kBallotsDeadline = std::chrono::seconds(35);
    static constexpr Platform::Duration kBallotsGrace = std::chrono::seconds(10);
    static constexpr Platform::Duration kFinalDeadline = std::chrono::seconds(45);
    static constexpr Platform::Duration kFinalGrace = std::chrono::seconds(12);

    explicit Council(CouncilServices services = CouncilServices::standard(), QObject* parent = nullptr);
    ~Council() override;

    // Called for every event of every convening; read afresh at each event. Empty: events are dropped.
    std::function<void(const Event&)> onEvent;

    // Convenes the council on `question`; `context` is what the assistant knows that may matter (empty:
    // nothing). Throws CouncilFailure: the members file's errors, "The council needs at least two
    // members in council.json.", "No one in the council could answer just now.".
    QCoro::Task<Verdict> convene(QString question, QString context);

    // The first usable answer, asking members one at a time: those named in `preferring` first (in that
    // order), then the rest in file order, never those in `excluding`. Returns the member's name and its
    // cleaned answer (never empty). Throws the members file's errors, the error of the last member whose
    // request failed, or CouncilFailure "No council member answered.". Requests run under services.stop.
    static QCoro::Task<std::pair<QString, QString>>
    askFirst(QStringList preferring, QStringList excluding, QString system, QString prompt,
             CouncilServices services = CouncilServices::standard());

private:
    CouncilServices m_services;
};
