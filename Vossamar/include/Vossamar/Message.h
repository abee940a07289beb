#pragma once
// The conversation's message log (Conversation::messages) is a list of Message values: what the user
// said or typed and what the agent answered, in reading order. The Conversation builds and replaces
// entries; callers only read them. ReceivedMessage and SentMessage are transcript records offered to
// callers that keep their own transcript; the package itself never makes them.
//
// Plain values; any thread may copy and compare them.

#include "Platform/Clock/Clock.h"

#include <QString>
#include <iosfwd>
#include <optional>
#include <variant>

namespace Vossamar {

// One entry of the log. An update never edits an entry in place: it replaces it with a new value that
// keeps the entry's id, role, timestamp, eventId and responseId.
struct Message {
    // Hashes with std::hash.
    enum class Role { user, agent };

    QString id;                        // a fresh random UUID, upper-case 8-4-4-4-12 form, made with the entry
    Role role = Role::user;            //
    QString content;                   // the text, exactly as received or typed
    Platform::TimePoint timestamp;     // when the entry was made (the Conversation's clock)
    std::optional<qint64> eventId;     // the service's event id of the turn, when known
    std::optional<QString> responseId; // the agent response's id, for entries made from responses
    bool isFinal = true;               // false only while a streamed reply is still growing

    friend bool operator==(const Message&, const Message&) = default;
};

// A transcript line received from the agent service.
struct ReceivedMessage {
    struct AgentTranscript {
        QString text;
        friend bool operator==(const AgentTranscript&, const AgentTranscript&) = default;
    };
    struct UserTranscript {
        QString text;
        friend bool operator==(const UserTranscript&, const UserTranscript&) = default;
    };
    using Content = std::variant<AgentTranscript, UserTranscript>;

    QString id;
    Platform::TimePoint timestamp;
    Content content;

    friend bool operator==(const ReceivedMessage&, const ReceivedMessage&) = default;
};

// A line the user sent.
struct SentMessage {
    struct UserText {
        QString text;
        friend bool operator==(const UserText&, const UserText&) = default;
    };
    using Content = std::variant<UserText>;

    QString id;
    Platform::TimePoint timestamp;
    Content content;

    friend bool operator==(const SentMessage&, const SentMessage&) = default;
};

void PrintTo(Message::Role role, std::ostream* os);
void PrintTo(const Message& message, std::ostream* os);

} // namespace Vossamar
