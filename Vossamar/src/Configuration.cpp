/*
 * Keeps the package's settings in one process-wide, mutex-guarded holder that configure() replaces
 * as a whole.
 */
#include "Vossamar/Configuration.h"

namespace Vossamar {

QString version() {
    return QStringLiteral("3.4.0");
}

QString clientKind() {
    return QStringLiteral("cpp");
}

// Fields absent from the update keep their present value, and the original object is unchanged.
Configuration Configuration::updating(const Update& update) const {
    Configuration copy = *this;
    if (update.apiEndpoint)
        copy.apiEndpoint = update.apiEndpoint;
    if (update.websocketUrl)
        copy.websocketUrl = update.websocketUrl;
    if (update.logLevel)
        copy.logLevel = *update.logLevel;
    if (update.debugMode)
        copy.debugMode = *update.debugMode;
    return copy;
}

const Configuration& Configuration::defaults() {
    static const Configuration value;
    return value;
}

Global& Global::shared() {
    static Global global;
    return global;
}

// Returns a copy made under the lock, so a caller's settings stay the same when configure() runs
// later.
Configuration Global::configuration() const {
    std::lock_guard lock(m_mutex);
    return m_configuration;
}

void Global::setConfiguration(Configuration configuration) {
    std::lock_guard lock(m_mutex);
    m_configuration = std::move(configuration);
}

void configure(Configuration configuration) {
    Global::shared().setConfiguration(std::move(configuration));
}

} // namespace Vossamar
