#pragma once
// Info: the program's information keys (name, version, service addresses), read once from
// resources/Info.json. Every key can be overridden by an environment variable named "TAVRIN_" followed
// by the key in upper snake case ("MemoryURL" → TAVRIN_MEMORY_URL, "BackendURL" → TAVRIN_BACKEND_URL,
// "CFBundleName" → TAVRIN_CF_BUNDLE_NAME), so tests point the service addresses at loopback servers.
// An override is always a string; set but empty, it hides the file's value (string() then gives nothing).
//
// An unreadable or malformed Info.json is logged and the built-in values are used instead.
// Threads: any; the file is read once under a one-time guard.

#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <optional>

namespace Platform::Info {

// The value under `key`: the environment override when set (as a string), else Info.json's value,
// else the built-in default, else an undefined QJsonValue.
QJsonValue value(const QString& key);
// The value as a non-empty string, or nothing.
std::optional<QString> string(const QString& key);
// The value as an absolute URL, or nothing when missing, empty or not a URL.
std::optional<QUrl> url(const QString& key);
// A service address: url(key) when it is https, or http to a loopback host (127.0.0.0/8, ::1,
// "localhost"), which is how tests reach their stand-ins on this machine. Anything else (plain http to
// another host, another scheme) is refused with a log line naming the key, and gives nothing, so a
// credential never travels in the clear.
std::optional<QUrl> serviceUrl(const QString& key);
// Whether `key` gives a service address to use: `set` when serviceUrl(key) gives one whose host is not
// a placeholder; `unset` when the key is missing or empty (also "" in Info.json, as shipped);
// `placeholder` when its host is a reserved example name (under "example" or "invalid", or
// example.com/.net/.org), as an address written before the real one is known is; `refused` when it is
// set but serviceUrl refuses it (not a URL, or plain http to another machine).
enum class AddressState { set, unset, placeholder, refused };
AddressState serviceUrlState(const QString& key);
// Whether `host` is a reserved example name (see serviceUrlState).
bool isPlaceholderHost(const QString& host);
// Whether a credential may travel to `url`: https and wss always; plain http and ws only to a loopback
// host (127.0.0.0/8, ::1, "localhost"), where nothing leaves the machine. Anything else is false.
bool mayCarryCredentials(const QUrl& url);

QString environmentName(const QString& key); // "MemoryURL" → "TAVRIN_MEMORY_URL"

// Forgets the loaded file, so the next read loads again (tests that change TAVRIN_RESOURCES).
void reloadForTesting();

} // namespace Platform::Info
