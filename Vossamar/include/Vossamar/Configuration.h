#pragma once
// Package-wide settings of the conversation client, and its version.
//
// The settings live in one shared holder (Global::shared()) and are replaced whole with configure().
// Each conversation start reads them once and keeps what it read, so a later configure() affects only
// conversations started after it. The application never calls configure(): it runs with the defaults.
//
//   Vossamar::configure(Vossamar::Configuration::defaults().updating({.logLevel = LogLevel::debug}));
//
// Threads: configure() and Global may be used from any thread (the holder is locked); the simplest rule
// is still to configure on the main thread before the first start.

#include "Vossamar/SharedEnums.h"

#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>

namespace Vossamar {

// The package version, sent with every conversation initiation and token request: "3.4.0".
[[nodiscard]] QString version();

// The kind of client library, sent as "source" with every initiation and token request: "cpp".
[[nodiscard]] QString clientKind();

struct Configuration {
    // The complete address of the token request; absent: the hosted service's default.
    std::optional<QUrl> apiEndpoint;
    // The media room server for every voice conversation; absent: the hosted service's default.
    std::optional<QString> websocketUrl;
    // The level of every logger the package makes.
    LogLevel logLevel = LogLevel::warning;
    // Carried with the settings; nothing reads it.
    bool debugMode = false;

    // The given fields replace the current ones; absent ones are kept. A present address cannot be
    // cleared this way: start from defaults() instead.
    struct Update {
        std::optional<QUrl> apiEndpoint;
        std::optional<QString> websocketUrl;
        std::optional<LogLevel> logLevel;
        std::optional<bool> debugMode;
    };
    [[nodiscard]] Configuration updating(const Update& update) const;

    // The defaults above, made once.
    static const Configuration& defaults();

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

// The holder of the current settings; lives until the process ends.
class Global {
public:
    // The one holder, made on first use with a copy of Configuration::defaults().
    static Global& shared();

    [[nodiscard]] Configuration configuration() const;
    void setConfiguration(Configuration configuration);

private:
    Global() = default;
    mutable std::mutex m_mutex;
    Configuration m_configuration = Configuration::defaults();
};

// Replaces the shared settings whole.
void configure(Configuration configuration);

} // namespace Vossamar
