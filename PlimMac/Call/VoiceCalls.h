#pragma once
// VoiceCalls: the client of the maker's backend, which hands out a conversation token for every call.
//
// The install key identifies this computer to the backend: 64 lower-case hexadecimal characters in
// "store.key" in the application-support folder, made from 32 random bytes when the file is missing or
// malformed (a malformed file is replaced). The file is written with mode 0600 from the start. The key
// is the bearer credential of every backend request except the registration, which carries it in its
// body, and of the memory service's session request. It never appears in a log line.
//
// The exchange (every request a POST of a compact JSON object, "Content-Type: application/json"):
//
//     path                        body                        Authorization
//     v1/app/voice-session        {}                          Bearer <install key>
//     v1/app/voice-session/end    {"conversation_id": "…"}    Bearer <install key>
//     v1/app/register             {"key": "<install key>"}    none
//
//     voice-session reply (other members are ignored):
//     {"conversation_token": "…",   string; required for a start
//      "conversation_id": "…",      string; optional
//      "error": "…"}                string; a refusal text meant for the user
//
// The base address is the information key "BackendURL" (https, or http to this machine for tests;
// TAVRIN_BACKEND_URL overrides it). Without one (unset, still a placeholder, or refused) every request
// comes back as "no reply", and a call start is refused with a text that names the setting.
//
// Threads: installKey() from any thread (made once under a one-time guard); the requests on the main
// thread only (they resume there). Requests time out on Clock::shared().

#include "PlimMac/Call/ServiceRequest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

namespace VoiceCalls {

inline constexpr auto kTimeout = std::chrono::seconds(20);

// A refused call start. The message is what the user reads.
class Refused : public std::exception {
public:
    explicit Refused(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8()) {}
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const QString& description() const { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// What the backend gave for a call.
struct Started {
    QString token;                         // the conversation token for the voice agent
    std::optional<QString> conversationID; // absent when the backend sent none
};

// The install key of this process: read or made on first use, then the same until the process ends.
QString installKey();
// Reads the key file, or makes and saves a new key when it is missing or malformed. installKey() calls
// this once; tests call it to see each case.
QString loadOrMakeInstallKey();
// <application support>/store.key
QString keyFilePath();
// The key file's text trimmed of white space at both ends; nothing when it cannot be read.
std::optional<QString> readKeyFile();
// Writes `key` to the key file (folders made, atomic, mode 0600). A failure is logged without the key
// and otherwise ignored: the key still serves this process.
void writeKeyFile(const QString& key);
// Each byte as two lower-case hexadecimal digits, in order, without separators.
QString hexString(QByteArrayView bytes);
// Whether `text` is a well-formed install key.
bool isInstallKey(const QString& text);

// The backend's base address, or nothing when none is configured (unset, a placeholder, or not https /
// loopback).
std::optional<QUrl> baseURL();
// Without a usable backend address: the text the user reads, which says what is wrong with it and names
// the setting (BackendURL, TAVRIN_BACKEND_URL). Nothing when the address is set.
std::optional<QString> unconfiguredText();

// One POST of `body` to `path`, with the bearer install key when `authorized`. No retry.
QCoro::Task<ServiceReply> send(QString path, QJsonObject body, bool authorized);
// An authorized POST. On 401 the key is registered ("v1/app/register") and, when that answers 200, the
// request is sent once more and its outcome returned, whatever it is; when the registration answers
// anything else, the registration's own outcome is returned.
QCoro::Task<ServiceReply> post(QString path, QJsonObject body);
// Asks for a call: the token and the conversation id, or throws Refused with the text for the user:
// unconfiguredText() without a usable address (nothing is sent); else the reply's "error" string; else
// "Couldn't start a call (<status>). Try again in a minute." when a reply came; else "Couldn't reach
// Tavrin. Check your connection and try again.".
QCoro::Task<Started> start();

} // namespace VoiceCalls
