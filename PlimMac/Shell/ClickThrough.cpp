/*
 * Polls the pointer on a repeating timer and derives from the reading how far the rail and the
 * hover bar fade and which part of the panel accepts the mouse. start() sets the timer going, and
 * step() then picks its own rate through stepAt(). The last verdict stays in m_takes, which the
 * next step reads before anything moves, to tell whether a held button belongs to a press the
 * panel already took.
 */
#include "PlimMac/Shell/ClickThrough.h"

#include "PlimMac/Shell/RailButton.h"
#include "PlimMac/Shell/StagePanel.h"

#include <chrono>

namespace {
QRect grown(const QRect& rect, int by) {
    return rect.adjusted(-by, -by, by, by);
}
} // namespace

ClickThrough::ClickThrough(StagePanel& panel, Sources sources, Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_sources(std::move(sources))
    , m_clock(clock) {}

void ClickThrough::start() {
    if (std::exchange(m_started, true))
        return;
    stepAt(kRate);
}

void ClickThrough::stepAt(double rate) {
    // step() asks for the same rate again and again, and restarting the timer each time would keep
    // pushing the next step back. At 30 a second the period is 1e6 / 30, cut to 33333 µs.
    if (rate == m_rate)
        return;
    m_rate = rate;
    m_timer.cancel();
    m_timer =
        m_clock.callEvery(std::chrono::microseconds(static_cast<long>(1e6 / rate)), this, [this] { step(); });
}

void ClickThrough::step() {
    QWidget* stage = m_panel.stage();
    if (!stage || !m_sources.pointer)
        return;
    if (m_takes && m_sources.buttonHeld && m_sources.buttonHeld())
        return;
    const QPoint pointer = m_sources.pointer();
    const QRect frame = m_panel.frameGeometry();
    const bool inside = frame.contains(pointer);
    // A step() called directly before start() must not set the timer running.
    if (m_started)
        stepAt(grown(frame, kFar).contains(pointer) ? kRate : kFarRate);
    const bool bookOpen = m_sources.bookOpen && m_sources.bookOpen();
    RailStack* rail = m_panel.rail();
    RailStack* hoverBar = m_panel.hoverBar();
    if (rail)
        rail->fadeTo(inside || bookOpen ? 1.0 : 0.5);
    if (hoverBar)
        hoverBar->fadeTo(inside ? 1.0 : 0.0);

    bool takes = false;
    if (inside) {
        // The button rectangles are compared in the panel's coordinates, but hitsCharacter wants
        // the stage view's, hence the second mapping below.
        const QPoint local = m_panel.mapFromGlobal(pointer);
        takes = (rail && grown(rail->buttonsRect(), kMargin).contains(local)) ||
                (hoverBar && grown(hoverBar->buttonsRect(), kMargin).contains(local)) ||
                (m_sources.hitsCharacter && m_sources.hitsCharacter(QPointF(stage->mapFromGlobal(pointer))));
    }
    m_takes = takes;
    QRegion region;
    if (takes)
        region = QRegion(m_panel.rect());
    else {
        if (rail)
            region = QRegion(grown(rail->buttonsRect(), kMargin));
        if (m_sources.silhouette)
            region += m_sources.silhouette();
    }
    m_panel.setInputRegion(region);
}
