#pragma once
// A Conversation over scripted transports and a manual clock, with every option callback recorded.
// Shared by the conversation's lifecycle, event and operation tests.

#include "Platform/Clock/ManualClock.h"
#include "Platform/SystemLog/SystemLog.h"
#include "QtPrinters.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/Conversation.h"
#include "testing/vossamar/ScriptedDependencies.h"
#include "testing/vossamar/TaskProbe.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace tavrin::testing {

// Every option callback, written down in call order as one line each: "agentReady",
// "disconnect(user)", "canSendFeedback(false)", "startup(connectingRoom)", "error(<description>)", …
class CallbackLog {
public:
    QStringList lines;

    // Options whose callbacks write to this log.
    [[nodiscard]] Vossamar::ConversationOptions options(Vossamar::ConversationOptions base = {}) {
        using namespace Vossamar;
        base.onAgentReady = [this] { add(QStringLiteral("agentReady")); };
        base.onDisconnect = [this](DisconnectionReason r) {
            add(QStringLiteral("disconnect(%1)")
                    .arg(r == DisconnectionReason::agent ? QStringLiteral("agent") : QStringLiteral("user")));
        };
        base.onStartupStateChange = [this](const ConversationStartupState& s) {
            startupStates.append(s);
            add(QStringLiteral("startup(%1)").arg(startupName(s)));
        };
        base.onError = [this](const ConversationError& e) {
            errors.append(e);
            add(QStringLiteral("error(%1)").arg(e.errorDescription()));
        };
        base.onAgentResponse = [this](const QString& text, qint64 id) {
            add(QStringLiteral("agentResponse(%1,%2)").arg(text).arg(id));
        };
        base.onAgentResponseCorrection = [this](const QString& original, const QString& corrected,
                                                qint64 id) {
            add(QStringLiteral("correction(%1,%2,%3)").arg(original, corrected).arg(id));
        };
        base.onAgentResponseMetadata = [this](const QByteArray& json, qint64 id) {
            add(QStringLiteral("responseMetadata(%1,%2)").arg(QString::fromUtf8(json)).arg(id));
        };
        base.onUserTranscript = [this](const QString& text, qint64 id) {
            add(QStringLiteral("userTranscript(%1,%2)").arg(text).arg(id));
        };
        base.onConversationMetadata = [this](const ConversationMetadataEvent& e) {
            add(QStringLiteral("conversationMetadata(%1)").arg(e.conversationId));
        };
        base.onAgentToolResponse = [this](const AgentToolResponseEvent& e) {
            add(QStringLiteral("agentToolResponse(%1)").arg(e.toolName));
        };
        base.onAgentToolRequest = [this](const AgentToolRequestEvent& e) {
            add(QStringLiteral("agentToolRequest(%1)").arg(e.toolName));
        };
        base.onInterruption = [this](qint64 id) { add(QStringLiteral("interruption(%1)").arg(id)); };
        base.onVadScore = [this](double score) { add(QStringLiteral("vadScore(%1)").arg(score)); };
        base.onAudioAlignment = [this](const AudioAlignment& a) {
            add(QStringLiteral("audioAlignment(%1)").arg(a.chars.join(QString())));
        };
        base.onCanSendFeedbackChange = [this](bool can) {
            add(QStringLiteral("canSendFeedback(%1)")
                    .arg(can ? QStringLiteral("true") : QStringLiteral("false")));
        };
        base.onUnhandledClientToolCall = [this](const ClientToolCallEvent& e) {
            add(QStringLiteral("clientToolCall(%1)").arg(e.toolCallId));
        };
        base.onAgentStateChange = [this](AgentState s) {
            add(QStringLiteral("agentState(%1)").arg(agentStateName(s)));
        };
        return base;
    }

    void clear() {
        lines.clear();
        startupStates.clear();
        errors.clear();
    }
    [[nodiscard]] qsizetype count(const QString& line) const { return lines.count(line); }

    QList<Vossamar::ConversationStartupState> startupStates;
    QList<Vossamar::ConversationError> errors;

    static QString agentStateName(Vossamar::AgentState s) {
        switch (s) {
        case Vossamar::AgentState::listening:
            return QStringLiteral("listening");
        case Vossamar::AgentState::speaking:
            return QStringLiteral("speaking");
        case Vossamar::AgentState::thinking:
            return QStringLiteral("thinking");
        }
        return {};
    }
    static QString startupName(const Vossamar::ConversationStartupState& s) {
        // In the order of ConversationStartupState::Kind.
        static const char* const names[] = {
            "idle",       "resolvingToken",          "connectingRoom", "waitingForAgent",
            "agentReady", "sendingConversationInit", "active",         "failed"};
        return QString::fromLatin1(names[static_cast<int>(s.kind)]);
    }

private:
    void add(QString line) { lines.append(std::move(line)); }
};

class ConversationTest : public ::testing::Test {
protected:
    // Makes the conversation with creation options for voice, or for text only.
    void make(bool textOnly = false) {
        auto dependencies = std::make_unique<ScriptedDependencies>(clock);
        agent = dependencies.get();
        prepare(*agent);
        conversation = std::make_unique<Vossamar::Conversation>(std::move(dependencies),
                                                                textOnly ? textOptions() : voiceOptions());
    }
    // Adjusts the scripted agent before the conversation is made.
    virtual void prepare(ScriptedDependencies&) {}

    [[nodiscard]] Vossamar::ConversationOptions voiceOptions(Vossamar::ConversationOptions base = {}) {
        return callbacks.options(std::move(base));
    }
    [[nodiscard]] Vossamar::ConversationOptions textOptions(Vossamar::ConversationOptions base = {}) {
        base.conversationOverrides.textOnly = true;
        return callbacks.options(std::move(base));
    }
    [[nodiscard]] static Vossamar::VossamarConfiguration configuration() {
        return Vossamar::VossamarConfiguration::fromPublicAgentId(QStringLiteral("agent_42"),
                                                                  QStringLiteral("user"));
    }

    // Starts and expects the start to finish successfully at once (every gate open).
    void startActive(Vossamar::ConversationOptions options) {
        TaskProbe<void> start(conversation->startConversation(configuration(), std::move(options)));
        ASSERT_TRUE(start.succeeded()) << describe(start.exception()).toStdString();
        ASSERT_TRUE(conversation->state().isActive());
    }
    void startVoice(Vossamar::ConversationOptions base = {}) { startActive(voiceOptions(std::move(base))); }
    void startText(Vossamar::ConversationOptions base = {}) { startActive(textOptions(std::move(base))); }

    // Runs the reports the transports moved to the main thread.
    static void deliverQueuedReports() { QCoreApplication::sendPostedEvents(); }

    // The agent sends `event` over whichever transport the conversation listens to, and it is handled.
    void receive(const Vossamar::IncomingEvent& event) {
        agent->voice.deliver(event);
        agent->text.deliver(event);
        deliverQueuedReports();
    }

    static QString describe(std::exception_ptr error) {
        if (!error)
            return QStringLiteral("no error");
        try {
            std::rethrow_exception(error);
        } catch (const Vossamar::ConversationError& e) {
            return e.errorDescription();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown");
        }
    }

    void TearDown() override {
        conversation.reset();
        deliverQueuedReports();
    }

    Platform::ManualClock clock;
    Platform::MemorySink log;
    CallbackLog callbacks;
    ScriptedDependencies* agent = nullptr; // owned by the conversation
    std::unique_ptr<Vossamar::Conversation> conversation;
};

} // namespace tavrin::testing
