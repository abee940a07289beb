#pragma once
// ClickThrough: lets the mouse pass through the stage panel to the windows beneath it, except over the
// character, the rail and the hover bar. Thirty times a second (`step`), or ten times a second while the
// pointer is at least 400 points away from the panel (no faster pointer reaches it between two steps):
//
// 1. While a mouse button is held and the panel takes the mouse (a press or drag on the character is
//    under way), nothing changes.
// 2. "Inside": the pointer is within the panel's frame. The rail fades to 1 when inside or while the
//    book is open, else to 0.5; the hover bar to 1 when inside, else to 0.
// 3. The panel takes the mouse when inside and the pointer lies within the rail's or the hover bar's
//    buttons grown by 4 points, or over the character (`hitsCharacter`, a hit test of the 3D scene at
//    that point of the stage view).
// 4. Taking the mouse, the whole panel is its input region; otherwise the rail (grown by 4), which is
//    always shown, and the character's silhouette (`silhouette`, StageShape), so a press that lands on
//    the rail or on the character between two steps still reaches the panel. Everything else passes
//    through (an X11 input shape, StagePanel::setInputRegion). Whether a press that reached the panel
//    was on the character is judged at the press (StageView::hitsCharacter).
//
// Ownership: made once by the shell; the panel outlives it. Threads: main thread only; the step runs on
// the injected Clock from start() for the life of the object.

#include "Platform/Clock/Clock.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRegion>
#include <functional>

class StagePanel;

class ClickThrough final : public QObject {
    Q_OBJECT
public:
    struct Sources {
        std::function<QPoint()> pointer;            // the pointer on the screen now
        std::function<bool()> buttonHeld;           // a mouse button is held on one of this program's windows
        std::function<bool()> bookOpen;             // the chat book is open
        std::function<bool(QPointF)> hitsCharacter; // a point of the stage view (its coordinates)
        std::function<QRegion()> silhouette;        // the character's, in the panel's coordinates
    };

    static constexpr double kRate = 30;    // steps a second
    static constexpr double kFarRate = 10; // … while the pointer is far from the panel
    static constexpr int kFar = 400;       // points from the panel's frame that count as far
    static constexpr int kMargin = 4;      // points around the buttons that still count as on them

    ClickThrough(StagePanel& panel, Sources sources, Platform::Clock& clock = Platform::Clock::shared(),
                 QObject* parent = nullptr);

    // Starts stepping (once; later calls do nothing).
    void start();
    void step();
    // Steps a second now (0 before start()).
    [[nodiscard]] double rate() const { return m_rate; }

    [[nodiscard]] bool takesMouse() const { return m_takes; }

private:
    void stepAt(double rate); // from now on, `rate` steps a second

    StagePanel& m_panel;
    Sources m_sources;
    Platform::Clock& m_clock;
    Platform::ScheduledCall m_timer;
    bool m_started = false;
    double m_rate = 0;
    bool m_takes = false;
};
