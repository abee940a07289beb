#pragma once
// StagePanel: the floating, transparent, non-activating panel that carries the stage (the character's
// view) at the bottom right of the screen, on every workspace, with no taskbar entry. Over the stage lie
// the rail (a column of buttons 8 points in from the bottom-left corner) and the hover bar (a row 8 in
// from the top-right corner); they keep their corners when the panel is resized. The bars are native
// windows kept above the stage's, as the 3D stage draws into a window of its own.
//
// Which part of the panel takes the mouse is its input region (Platform/Window/InputShape): the shell's
// click-through sets it many times a second; it is put on the window again whenever the window is shown.
//
// Until the 3D stage exists the panel shows a simple placeholder figure. Owned by PlimMacApp.
// Threads: main thread only.

#include <QRegion>
#include <QSizeF>
#include <QWidget>
#include <optional>

class RailStack;

class StagePanel final : public QWidget {
    Q_OBJECT
public:
    explicit StagePanel(QSizeF size, QWidget* parent = nullptr);

    // The stage's content widget (the placeholder until the character's view replaces it).
    void setStage(QWidget* stage);
    [[nodiscard]] QWidget* stage() const { return m_stage; }

    // The rail and the hover bar (children of the panel from now on, kept above the stage).
    void setRail(RailStack* rail);
    void setHoverBar(RailStack* hoverBar);
    [[nodiscard]] RailStack* rail() const { return m_rail; }
    [[nodiscard]] RailStack* hoverBar() const { return m_hoverBar; }

    // The part of the panel (its own coordinates) that takes the mouse; nothing set means all of it.
    void setInputRegion(const QRegion& region);
    [[nodiscard]] const std::optional<QRegion>& inputRegion() const { return m_inputRegion; }

    // Resizes the panel to `size` (in logical pixels, Qt's points). A shown panel keeps its bottom-right
    // corner, so the character stays standing in its corner and grows upward and inward.
    void resizeStage(QSizeF size);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBars();
    void takeBar(RailStack& bar);

    QWidget* m_stage = nullptr;      // child, owned by Qt parenting
    RailStack* m_rail = nullptr;     // child
    RailStack* m_hoverBar = nullptr; // child
    std::optional<QRegion> m_inputRegion;
};

// The stage's size for a saved "height": 5/7 × h wide and h high when h > 0, else 260 × 364.
QSizeF stageSizeForHeight(double height);

// A requested stage height kept between 180 and the screen's visible height − 20, or between 180 and
// 880 without a screen; a visible height too small for that range gives 180. Not a number gives 180.
double keptStageHeight(double height, std::optional<double> visibleScreenHeight);
