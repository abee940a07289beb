/*
 * Translates Qt input events on the watched view into clicks, drags, swipes, resize factors and
 * menus. eventFilter() sorts the events and passes plain values to the step methods, which hold
 * the gesture rules and call the callbacks. press() records the state that moveTo() and release()
 * judge by, so it has to come first. Scrolling keeps its own running sum from one event to the
 * next.
 */
#include "PlimMac/Shell/StageView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <cmath>

StageView::StageView(Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {}

void StageView::watch(QWidget* view) {
    if (m_view)
        m_view->removeEventFilter(this);
    m_view = view;
    if (view)
        view->installEventFilter(this);
}

// Qt reports a double click's second press as its own event, so the count is 2 there and the
// release that follows gives no further onClick.
void StageView::press(QPointF pointer, int clickCount) {
    m_grabbedAt = pointer;
    m_windowAt = m_view ? std::optional<QPoint>(m_view->window()->pos()) : std::nullopt;
    m_dragged = false;
    m_clickCount = clickCount;
    if (clickCount == 2 && onDoubleClick)
        onDoubleClick();
}

void StageView::moveTo(QPointF pointer) {
    if (!m_grabbedAt || !m_windowAt || !m_view)
        return;
    // The offset is measured from the press, not the last move, so rounding never adds up. Pressed
    // at (100, 100) with the window at (500, 300), a pointer at (103, 101) reaches 3 + 1 = 4: the
    // drag starts and the window goes to (503, 301).
    const QPointF offset = pointer - *m_grabbedAt;
    if (!m_dragged) {
        if (std::abs(offset.x()) + std::abs(offset.y()) < kDragStart)
            return;
        m_dragged = true;
        if (onDrag)
            onDrag(true);
    }
    m_view->window()->move(*m_windowAt + offset.toPoint());
}

void StageView::release() {
    if (!m_dragged && m_clickCount == 1 && onClick)
        onClick();
    if (m_dragged && onDrag)
        onDrag(false);
    m_grabbedAt.reset();
}

void StageView::rightPress(QPoint pointer, bool alt) {
    if (onMenu && !alt) {
        onMenu();
        return;
    }
    if (!menuForStage)
        return;
    std::unique_ptr<QMenu> menu = menuForStage();
    if (!menu)
        return;
    // popup() returns while the menu is still open, so the menu has to outlive this call and
    // deletes itself after hiding.
    QMenu* shown = menu.release();
    connect(shown, &QMenu::aboutToHide, shown, &QObject::deleteLater);
    shown->popup(pointer);
}

void StageView::scroll(QPointF delta, bool precise, bool ctrl, Qt::ScrollPhase phase) {
    if (ctrl) {
        // One wheel notch up gives 1 + 1 × 0.04 = 1.04, as do 10 touchpad pixels at 0.004.
        if (onResize)
            onResize(1 + delta.y() * (precise ? kPreciseStep : kWheelStep));
        return;
    }
    if (!precise)
        return;
    const Platform::TimePoint now = m_clock.now();
    // The pause must be measured before m_lastScroll is overwritten, or it would come out as zero.
    const bool quietBefore =
        !m_lastScroll || std::chrono::duration<double>(now - *m_lastScroll).count() > kGestureGap;
    m_lastScroll = now;
    // Update, end and momentum phases don't reset the sum, so the coasting after a swipe can't
    // give a second one.
    if (phase == Qt::ScrollBegin || (phase == Qt::NoScrollPhase && quietBefore)) {
        m_swipe = 0;
        m_swiped = false;
    }
    m_swipe += delta.x();
    // Deltas of −25, −25 and −25 pass the limit at the third, with −75, and give +1; a sum of
    // exactly 60 is not enough.
    if (!m_swiped && std::abs(m_swipe) > kSwipeDistance) {
        m_swiped = true;
        if (onSwipe)
            onSwipe(m_swipe < 0 ? 1 : -1);
    }
}

void StageView::magnify(double magnification) {
    if (onResize)
        onResize(1 + magnification);
}

bool StageView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_view)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool buttonOfOurs = mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton;
        if (buttonOfOurs && hitsCharacter && !hitsCharacter(mouse->position())) {
            // Beside the character: nothing, whatever let the press in; its release is no click.
            m_grabbedAt.reset();
            m_clickCount = 0;
            m_dragged = false;
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            press(mouse->globalPosition(), event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
            return true;
        }
        // The second press of a quick right pair arrives as a double click and opens no second
        // menu.
        if (mouse->button() == Qt::RightButton && event->type() == QEvent::MouseButtonPress) {
            rightPress(mouse->globalPosition().toPoint(), mouse->modifiers().testFlag(Qt::AltModifier));
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!mouse->buttons().testFlag(Qt::LeftButton))
            return false;
        moveTo(mouse->globalPosition());
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        release();
        return true;
    case QEvent::ContextMenu:
        return true; // the right press already answered
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const bool precise = !wheel->pixelDelta().isNull();
        // Qt counts 120 angle units to a standard wheel notch, so the division yields notches.
        const QPointF delta = precise ? QPointF(wheel->pixelDelta()) : QPointF(wheel->angleDelta()) / 120.0;
        scroll(delta, precise, wheel->modifiers().testFlag(Qt::ControlModifier), wheel->phase());
        return true;
    }
    case QEvent::NativeGesture: {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture)
            return false;
        magnify(gesture->value());
        return true;
    }
    default:
        return false;
    }
}
