#pragma once
// The package's shared network access manager (the counterpart of a shared URL session): one for the
// process, made on first use, living on the main thread until the application ends.
//
// Threads: main thread only.

class QNetworkAccessManager;

namespace Vossamar {

[[nodiscard]] QNetworkAccessManager& sharedNetworkAccessManager();

// Closes the shared manager's idle connections (nothing when it was never made or a reply still runs).
void closeIdleNetwork();

} // namespace Vossamar
