#pragma once
// CloudMemory: the client of the maker's memory service. At a call's start the session opens a memory
// session: the service answers with a short-lived token, which the agent receives as a secret dynamic
// variable, and a digest of what it remembers. At the hang-up the call's lines go back as an episode,
// with the token of that call's own session.
//
// The exchange (base address: the information key "MemoryURL"; https, or http to this machine for
// tests; TAVRIN_MEMORY_URL overrides it):
//
//     POST <base>/v1/session     "Authorization: Bearer <install key>", no body; gives up after 2 s
//     200 {"token": "…",          string, required
//          "expires": 1.8e12,     number, required: milliseconds since 1970 (fractions kept); above 0
//                                 and before 2262, else the reply opens nothing
//          "digest": "…"}         string, required; other members are ignored
//
//     POST <base>/v1/episodes    "Authorization: Bearer <session token>", "Content-Type: application/json"
//     {"source": "call from Mac", "transcript": "person: …\nassistant: …"}    gives up after 20 s; the
//                                                                            reply is ignored
//
// Failures are silent: a session that does not open gives nothing and the call starts without the
// token and the digest; an episode that cannot be sent is lost. The only line logged here is an expiry
// that is no time (its number alone), so neither the install key nor a memory token can reach the log.
//
// The client keeps no session of its own: the caller holds the Opened value of its call and hands it
// back with the episode. (A session that failed to open therefore never lends an earlier call's token
// to this call's episode.)
//
// Threads: main thread only. Ownership: the clock must outlive the client; an episode upload, once
// started, runs to its end on its own (the client may be gone by then).

#include "Platform/Clock/Clock.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/MemorySession.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

class CloudMemory {
public:
    static constexpr auto kSessionTimeout = std::chrono::seconds(2);
    static constexpr auto kEpisodeTimeout = std::chrono::seconds(20);

    // An opened memory session.
    using Opened = MemorySession;

    // A client of the service at `base`; without one it is not configured and never sends anything.
    explicit CloudMemory(std::optional<QUrl> base, Platform::Clock& clock = Platform::Clock::shared());
    CloudMemory(const CloudMemory&) = delete;
    CloudMemory& operator=(const CloudMemory&) = delete;

    // The process's client, made on first use from "MemoryURL".
    static CloudMemory& shared();

    [[nodiscard]] bool isConfigured() const { return m_base.has_value(); }
    [[nodiscard]] const std::optional<QUrl>& base() const { return m_base; }

    // Opens a memory session with the install key; nothing when not configured, on any status but 200,
    // on a reply that is not the object above, on a transport failure or after 2 seconds without a reply.
    QCoro::Task<std::optional<Opened>> open();

    // Sends the call's `lines` as an episode from "call from <device>" with `session`'s token. The task
    // starts at once and ends when the reply came, failed or timed out (20 seconds); the reply is
    // ignored. The session does not await it: it keeps it among its background sends. Nothing is sent
    // when not configured, when the session has expired, or when the user said nothing (no person line).
    QCoro::Task<void> uploadEpisode(QList<AvatarSession::Line> lines, QString device, Opened session);

    // The episode's transcript: person and assistant lines as "person: …" / "assistant: …", one per
    // line, oldest first (computer and thinking lines are left out); nothing when no person line is in it.
    static std::optional<QString> transcriptOf(const QList<AvatarSession::Line>& lines);
    // The session a 200 reply's body describes, or nothing when it is not that object (an expiry that is
    // no time is logged).
    static std::optional<Opened> openedFrom(const QByteArray& body);

private:
    std::optional<QUrl> m_base;
    Platform::Clock& m_clock;
};
