#pragma once
// ScreenMarker: circles one point of the screen so the user sees what the assistant is talking about.
// A hand-drawn amber ring draws itself in 0.87 s, an optional label pill fades in under it, and a small
// pencil traces the ring and lifts away. While shown, the ring boils (redrawn twelve times a second
// with fresh noise). After max(4, n / 15 + 1.5) + 0.87 seconds (n: characters of the shown label) it
// fades out in 0.3 s. With reduced motion (the "reduceMotion" setting or the desktop's preference)
// there is no pencil and no boiling; the ring still draws itself and the pill still fades in.
//
// The marker is a 420 × 300 click-through floating panel centred on the point; it never takes the
// mouse or the focus and may hang over a screen edge. All timing runs on the injected Clock.
//
// Ownership: made once by the shell; it owns its panel. Threads: main thread only.

#include "Platform/Clock/Clock.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <memory>
#include <optional>

class QWidget;
class MarkerPanel;

class ScreenMarker final : public QObject {
    Q_OBJECT
public:
    static constexpr double kPanelWidth = 420;
    static constexpr double kPanelHeight = 300;
    static constexpr double kRingRadius = 44;
    static constexpr double kDrawSeconds = 0.87;
    static constexpr double kBoilSeconds = 1.0 / 12.0;
    static constexpr double kFadeSeconds = 0.3;
    static constexpr double kPencilSeconds = 1.22;

    explicit ScreenMarker(Platform::Clock& clock = Platform::Clock::shared(), QObject* parent = nullptr);
    ~ScreenMarker() override;

    // Circles the point at fractions x and y (clamped to 0…1) of the primary screen, measured from its
    // top-left corner, with `label` cleaned for display. Replaces any marker shown. Returns the point in
    // global screen coordinates (Qt's: origin at the top-left of the virtual desktop, y down), or
    // nothing when there is no screen (a marker already shown then stays).
    std::optional<QPointF> show(const QString& label, double x, double y);
    // Removes the shown marker at once; harmless when none is shown.
    void dismiss();
    // Fades the shown marker out, then removes it unless another marker has replaced it meanwhile.
    void fadeOut();

    // The label as shown: letters, digits, marks, blanks and " .,'&/()-+:#" kept, runs of white space
    // made single spaces, at most 40 characters (39 and "…"), with "✦ " in front; "" when nothing is left.
    static QString labelText(const QString& label);
    // How long a marker with this shown label stays before it fades.
    static Platform::Duration hideDelay(const QString& shownLabel);
    // The pencil, 184 × 184 pixels, its point at (10, 174) (10 from the bottom-left corner), its body
    // running up and to the right.
    static QImage pencilImage();

    // What is shown (the shell turns the character toward it; tests look at it).
    [[nodiscard]] QWidget* panel() const;
    [[nodiscard]] bool isBoiling() const { return m_boil.isPending(); }
    [[nodiscard]] bool isFading() const;
    [[nodiscard]] bool hasPencil() const;

private:
    Platform::Clock& m_clock;
    std::unique_ptr<MarkerPanel> m_panel;
    Platform::ScheduledCall m_boil;
    Platform::ScheduledCall m_hide;
    Platform::ScheduledCall m_fadeDone;
};
