#pragma once
// PressCounter: counts the mouse presses that reach a widget (an event filter; the presses go on to the
// widget). Threads: main thread.

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace tavrin::testing {

class PressCounter final : public QObject {
public:
    explicit PressCounter(QWidget& widget) { widget.installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

} // namespace tavrin::testing
