#pragma once
// AvatarSession: the voice call session. Holds everything about the current call with the hosted
// agent and the running transcript, and delivers reports of background work to the agent.
//
// This header is the session's shared value types (used across the program); the session object
// itself is completed with the voice calls.
//
// Threads: main thread only.

#include <QString>
#include <QUuid>
#include <variant>

class AvatarSession {
public:
    // The call's phase. Two `failed` values are equal when their texts are.
    struct Phase {
        enum class Kind { idle, connecting, live, failed };
        Kind kind = Kind::idle;
        QString message; // the failure's user-readable text; empty unless failed

        static Phase idle() { return {}; }
        static Phase connecting() { return {Kind::connecting, {}}; }
        static Phase live() { return {Kind::live, {}}; }
        static Phase failed(QString text) { return {Kind::failed, std::move(text)}; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // The result of one client tool call: the text goes back to the agent.
    struct ToolOutcome {
        QString text;
        bool isError = false;   // sent as an error result
        bool untrusted = false; // carries content read back from outside: counts like a report
        friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
    };

    // One transcript line.
    struct Line {
        // A step of the assistant's own thinking: answer/remark/chosen/step carry a name (step: a
        // mark such as a step number or "✓"); heading carries none.
        struct Thought {
            enum class Kind { answer, remark, chosen, step, heading };
            Kind kind = Kind::heading;
            QString name;
            friend bool operator==(const Thought&, const Thought&) = default;
        };
        struct Who {
            enum class Kind { mind, person, assistant, computer };
            Kind kind = Kind::computer;
            Thought thought; // meaningful only for mind
            static Who mind(Thought t) { return {Kind::mind, std::move(t)}; }
            static Who person() { return {Kind::person, {}}; }
            static Who assistant() { return {Kind::assistant, {}}; }
            static Who computer() { return {Kind::computer, {}}; }
            friend bool operator==(const Who& a, const Who& b) {
                return a.kind == b.kind && (a.kind != Kind::mind || a.thought == b.thought);
            }
        };

        QUuid id;
        Who who;
        QString text; // trimmed, never empty
        friend bool operator==(const Line&, const Line&) = default;
    };
};
