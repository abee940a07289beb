#pragma once
// RailButton: one round 32 × 32 button of the stage's rail and hover bar: a symbol of the panels' set
// (Symbols.h) at 16 points, on paper at 0.72 with an ink symbol, or "filled": ink with a paper symbol.
// A 1-point edge (white at 0.7, at 0.25 when filled) turns amber and 1.5 wide while the pointer is over
// it; a soft ink shadow (0.16, radius 6, 2 down) lies under it. A press that is released over it runs
// `run`. The label is its accessible name; the tip its tooltip. It takes no keyboard focus.
//
// RailStack: a row or a column of rail buttons, 8 apart, centred across (the rail and the hover bar). It
// is the buttons' parent, paints their shadows, and fades them as a whole: `opacity` (0…1) is what the
// stack shows now, `fadeTo` eases it to a new value over 0.25 s on the injected Clock and does nothing
// when the change is 0.01 or less. Its widget leaves room for the shadows around the buttons
// (`kShadowRoom` on each side); `buttonsRect` is the buttons' own extent in the parent's coordinates.
// The widget's shape (mask) is the buttons with their shadows, and a stack faded out entirely is hidden:
// drawn as a window of its own over the stage's window, it covers nothing of the stage but the buttons.
//
// Ownership: Qt parenting (a stack owns its buttons). Threads: main thread only.

#include "Platform/Clock/Clock.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class RailButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSide = 32;

    RailButton(QString symbol, const QString& label, const QString& tip, bool filled,
               std::function<void()> run, QWidget* parent = nullptr);

    // Changes the symbol and the accessible label (the mute button follows the typing state).
    void setLook(QString symbol, const QString& label);
    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] bool filled() const { return m_filled; }
    [[nodiscard]] bool hovered() const { return m_hovered; }

    [[nodiscard]] QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    QString m_symbol;
    bool m_filled;
    bool m_hovered = false;
    std::function<void()> m_run;
};

class RailStack final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;
    static constexpr int kShadowRoom = 8;
    static constexpr double kFadeSeconds = 0.25;

    // Lays `buttons` out along a column (`vertical`) or a row, and takes them as children.
    RailStack(const std::vector<RailButton*>& buttons, bool vertical, double opacity,
              Platform::Clock& clock = Platform::Clock::shared(), QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<RailButton*>& buttons() const { return m_buttons; }
    // n × 32 + (n − 1) × 8 along the stack, 32 across.
    [[nodiscard]] static QSize buttonsSize(int count, bool vertical);
    // The buttons' extent in the parent's coordinates.
    [[nodiscard]] QRect buttonsRect() const;
    // Places the stack so that its buttons' extent starts at `topLeft` (parent coordinates).
    void placeButtonsAt(QPoint topLeft);

    [[nodiscard]] double opacity() const { return m_opacity; }
    // Where the current fade ends (the opacity when none runs).
    [[nodiscard]] double targetOpacity() const { return m_target; }
    void fadeTo(double target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setOpacity(double opacity);

    std::vector<RailButton*> m_buttons;
    Platform::Clock& m_clock;
    double m_opacity;
    double m_target;
    Platform::ScheduledCall m_fade;
};
