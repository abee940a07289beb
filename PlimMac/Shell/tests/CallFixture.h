#pragma once
// A voice call session whose calls are real up to the conversation: call tokens from the maker's
// backend stand-in on loopback, memory sessions from the memory service stand-in, and each call's
// conversation on scripted transports (no media room, no real time). For tests of the shell's parts
// that follow the session (the chat book).

#include "Platform/Clock/ManualClock.h"
#include "Platform/Permissions/Permissions.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/CloudMemory.h"
#include "Vossamar/Conversation.h"
#include "testing/MakerBackendStandIn.h"
#include "testing/MemoryServiceStandIn.h"
#include "testing/ScopedEnv.h"
#include "testing/vossamar/ScriptedDependencies.h"

#include <QJsonObject>
#include <gtest/gtest.h>
#include <optional>

class CallFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Permissions::setMicrophoneForTesting(Platform::Permissions::Status::granted);
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(memoryService.listen());
        backendAddress.emplace("TAVRIN_BACKEND_URL", backend.baseUrl().toString().toUtf8());
        memory.emplace(memoryService.baseUrl(), clock);
        session.cloud = &*memory;
        session.startConversation = [this](QString token, Vossamar::ConversationConfig config) {
            return startScripted(std::move(token), std::move(config));
        };
    }
    void TearDown() override { Platform::Permissions::setMicrophoneForTesting(std::nullopt); }

    QCoro::Task<std::unique_ptr<Vossamar::Conversation>> startScripted(QString token,
                                                                       Vossamar::ConversationConfig config) {
        auto dependencies = std::make_unique<tavrin::testing::ScriptedDependencies>(clock);
        scripted = dependencies.get();
        const Vossamar::ConversationOptions options = config.toOptions();
        auto conversation = std::make_unique<Vossamar::Conversation>(std::move(dependencies), options);
        co_await conversation->startConversation(
            Vossamar::VossamarConfiguration::fromConversationToken(token, QStringLiteral("user")), options);
        co_return conversation;
    }

    // The texts of the user messages sent to the agent in the current call, in order.
    [[nodiscard]] QStringList sentUserMessages() const {
        QStringList texts;
        if (!scripted)
            return texts;
        for (const auto& event : scripted->voice.sentEvents())
            if (event.value(QStringLiteral("type")).toString() == QStringLiteral("user_message"))
                texts << event.value(QStringLiteral("text")).toString();
        return texts;
    }
    [[nodiscard]] QStringList transcriptTexts() const {
        QStringList texts;
        for (const AvatarSession::Line& line : session.transcript().value())
            texts << line.text;
        return texts;
    }

    Platform::ManualClock clock;
    tavrin::testing::MakerBackendStandIn backend;
    tavrin::testing::MemoryServiceStandIn memoryService;
    std::optional<tavrin::testing::ScopedEnv> backendAddress;
    std::optional<CloudMemory> memory;
    AvatarSession session{clock};
    tavrin::testing::ScriptedDependencies* scripted = nullptr;
};
