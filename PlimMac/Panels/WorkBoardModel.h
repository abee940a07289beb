#pragma once
// WorkBoardModel: holds the WorkBoardState that the work board shows. The shell makes one with the empty
// state when it starts, keeps it for the life of the process and assigns a whole new state when the
// board opens, every 2 s while it is open and after every action; each assignment is announced (also
// an equal one) and the board redraws from it. The board keeps no copy of its own.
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

Q_SIGNALS:
    void stateChanged();

private:
    WorkBoardState m_state;
};
