#pragma once
// The council's records: the progress events a convening reports, the standings of the vote, the
// verdict it returns, a ballot, and the failure it throws. Plain values, copied freely.
//
// `Council` (Council.h) names them Council::Event, Council::Standing, Council::Verdict,
// Council::Ballot and Council::Failure.
//
// Threads: values; any thread may copy them.

#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <iosfwd>
#include <optional>
#include <variant>

// One answer's place in the vote.
struct CouncilStanding {
    QString voice;        // the name of the member whose answer took part in the vote
    double support = 0.0; // points won ÷ points it could have won, 0…1
    friend bool operator==(const CouncilStanding&, const CouncilStanding&) = default;
};

// What a convening returns.
struct CouncilVerdict {
    struct RunnerUp {
        QString voice;
        QString answer; // its own answer from the answers round, never a rewrite
        friend bool operator==(const RunnerUp&, const RunnerUp&) = default;
    };

    QString winner;
    QString answer;                   // the winner's final rewrite, or its own answer
    QList<CouncilStanding> standings; // one per answer that took part, best first
    std::optional<RunnerUp> runnerUp; // the second standing; absent with a single standing

    // The report the agent hears: "[Council] Your council of N voices answered. Best answer, from …".
    [[nodiscard]] QString message() const;

    friend bool operator==(const CouncilVerdict&, const CouncilVerdict&) = default;
};

// One readable ballot.
struct CouncilBallot {
    QString voter;     // the member that voted
    QStringList order; // the authors of the answers it ranked, best first; never the voter itself
    friend bool operator==(const CouncilBallot&, const CouncilBallot&) = default;
};

// One step of a convening, in the order the convening reports them (see Council::convene).
struct CouncilEvent {
    struct Convened {
        QString question;
        QStringList voices; // every member's name, in file order
        friend bool operator==(const Convened&, const Convened&) = default;
    };
    struct Answered {
        QString voice;
        QString text; // the cleaned answer
        friend bool operator==(const Answered&, const Answered&) = default;
    };
    struct Silent {
        QString voice;
        QString reason; // lower case, no final stop: "took too long to answer", …
        friend bool operator==(const Silent&, const Silent&) = default;
    };
    struct Ranked {
        QString voice; // the voter
        QString best;  // the member whose answer it put first
        QString note;  // cleaned; may be empty
        friend bool operator==(const Ranked&, const Ranked&) = default;
    };
    struct Chose {
        QString winner;
        QList<CouncilStanding> standings; // best first
        friend bool operator==(const Chose&, const Chose&) = default;
    };
    struct Final {
        QString voice; // the winner
        QString text;  // the answer the verdict carries
        friend bool operator==(const Final&, const Final&) = default;
    };

    std::variant<Convened, Answered, Silent, Ranked, Chose, Final> value;

    template <class Case> [[nodiscard]] const Case* as() const { return std::get_if<Case>(&value); }
    friend bool operator==(const CouncilEvent&, const CouncilEvent&) = default;
};

// An error whose description is a text for the user and the agent. what() is that text in UTF-8.
class CouncilError : public std::exception {
public:
    [[nodiscard]] virtual QString description() const = 0;
};

// The council's own failure: its message is the whole description.
class CouncilFailure final : public CouncilError {
public:
    explicit CouncilFailure(QString message);
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QString description() const override { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The description of any error a council call throws: a CouncilError's own, else what() as UTF-8.
QString describeCouncilError(const std::exception_ptr& error);

// For test failure messages.
void PrintTo(const CouncilStanding& standing, std::ostream* out);
void PrintTo(const CouncilVerdict& verdict, std::ostream* out);
void PrintTo(const CouncilBallot& ballot, std::ostream* out);
void PrintTo(const CouncilEvent& event, std::ostream* out);
