#pragma once
// WorkBoardModel: holds the WorkBoardState that the work board shows. The shell makes one with the empty
// state when it starts, keeps it for the life of the process and assigns a whole new state when the
// board opens, every 2 s while it is open and after every action; each assignment is announced (also
// an equal one) and the board redraws from it. The board keeps no copy of its own. It also carries a
// request that could not be sent back to the board's composer (returnDraft).
//
// Threads: main thread only.

#include "PlimMac/Shared/WorkBoardState.h"

#include <QObject>

class WorkBoardModel final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const WorkBoardState& state() const { return m_state; }
    void setState(WorkBoardState state);
    // A request typed in the composer could not be sent: the open board's composer takes it back.
    void returnDraft(const QString& text) { Q_EMIT draftReturned(text); }

Q_SIGNALS:
    void stateChanged();
    void draftReturned(const QString& text);

private:
    WorkBoardState m_state;
};
