#pragma once
// Closing a network manager's idle connections before it is destroyed.
//
// Qt's network managers keep their idle connections open on an HTTP thread of their own. A manager that
// is destroyed (with the application, at the program's or a test run's end) while that thread still
// handles a connection's end (closed by its peer, refused, or a request aborted) stops the thread with
// that work queued, and the connection's objects are never freed (LeakSanitizer reports them). Closing
// the idle connections first, once no request runs, leaves the thread nothing to do at the end.
//
// Threads: the manager's thread (the GUI thread for ours).

class QNetworkAccessManager;

namespace Platform {

// Clears `network`'s connection cache unless one of its replies is still running; true when it did.
bool closeIdleConnections(QNetworkAccessManager& network);

} // namespace Platform
