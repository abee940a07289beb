#pragma once
// The front door of the conversation package: the start operations. Each turns its arguments into how
// the conversation authenticates (VossamarConfiguration) and its options, builds the conversation and
// its dependencies (reading the package settings, Vossamar/Configuration.h, at that moment), and waits
// for the conversation's own start. It returns the running Conversation, or fails with the start's error
// unchanged (a ConversationError, or CancellationError when the start was cancelled); a conversation
// that failed to start is dropped and never reaches the caller.
//
//   operation                           authentication                       text-only?
//   startConversationWithAgentId        public agent id, participant "user",  as the config says
//                                       environment from the config
//   startConversationWithToken          conversation token, "user", config's  as the config says (text
//                                       environment                          only then fails: a token
//                                                                            cannot open the web socket)
//   startConversationWithTokenProvider  the provider, "user", config's env.   as startConversationWithToken
//   startConversationWithSignedURL      VossamarConfiguration::fromSignedURL  always; client events kept
//   startConversationWithConfiguration  as given                             as the config says
//
// The first four replace the config's onAgentReady and onDisconnect with their own arguments, also when
// an argument is empty (an empty one leaves the field empty); startConversationWithConfiguration keeps
// the config's callbacks.
//
//   auto conversation = co_await Vossamar::startConversationWithToken(token, config);
//
// A start under way can be ended from outside: the config's onConversationCreated receives the
// conversation as soon as its start has begun; ending it (endConversation) before the start returns makes
// the operation fail with CancellationError at the start's next step (an agent wait ends at once), and the
// conversation is dropped.
//
// Threads: call on the main thread; the returned Conversation belongs to it. The caller owns the
// Conversation; release it outside its own callbacks (Vossamar/Conversation.h).

#include "Platform/Clock/Clock.h"
#include "Vossamar/Conversation.h"
#include "Vossamar/ConversationConfig.h"
#include "Vossamar/ConversationState.h"
#include "Vossamar/VossamarConfiguration.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace Vossamar {

using OnAgentReady = std::function<void()>;
using OnDisconnect = std::function<void(DisconnectionReason)>;

QCoro::Task<std::unique_ptr<Conversation>> startConversationWithAgentId(QString agentId,
                                                                        ConversationConfig config,
                                                                        OnAgentReady onAgentReady = {},
                                                                        OnDisconnect onDisconnect = {});
QCoro::Task<std::unique_ptr<Conversation>> startConversationWithToken(QString conversationToken,
                                                                      ConversationConfig config,
                                                                      OnAgentReady onAgentReady = {},
                                                                      OnDisconnect onDisconnect = {});
QCoro::Task<std::unique_ptr<Conversation>>
startConversationWithTokenProvider(std::function<QCoro::Task<QString>()> tokenProvider,
                                   ConversationConfig config, OnAgentReady onAgentReady = {},
                                   OnDisconnect onDisconnect = {});
// Fails at once with authenticationFailed("Signed WebSocket URL is missing the agent_id query
// parameter.") when the address has no usable agent_id.
QCoro::Task<std::unique_ptr<Conversation>> startConversationWithSignedURL(QString signedUrl,
                                                                          ConversationConfig config,
                                                                          OnAgentReady onAgentReady = {},
                                                                          OnDisconnect onDisconnect = {});
QCoro::Task<std::unique_ptr<Conversation>>
startConversationWithConfiguration(VossamarConfiguration configuration, ConversationConfig config);

// Diagnostics for tools such as the example program: `observer` hears the JSON text of every incoming
// message that parsed to an event, in every conversation made after the call, on the main thread, just
// before the conversation handles the event. Empty: nobody listens. Like configure(), call it on the
// main thread before the first start. The text comes from the service: treat it as data.
void setIncomingEventObserver(std::function<void(const QByteArray& json)> observer);

// What the package goes on doing after its caller has moved on (a conversation released while still in
// its media room leaves the room; a new audio adapter prepares the recording) is the package's own
// background work. Resumes with true once none of it runs (at once when none does), or with false when
// `limit` has passed on `clock` first; then closes the package's idle network connections. The
// program's end awaits it, so nothing the package started is left half done when the process exits.
// Main thread only.
QCoro::Task<bool> finishBackgroundWork(Platform::Duration limit,
                                       Platform::Clock& clock = Platform::Clock::shared());

} // namespace Vossamar
