#pragma once
// StagePanel: the floating, transparent, non-activating panel that carries the stage (the character's
// view) at the bottom right of the screen, on every workspace, with no taskbar entry.
//
// Until the 3D stage exists the panel shows a simple placeholder figure. Owned by PlimMacApp.
// Threads: main thread only.

#include <QSizeF>
#include <QWidget>
#include <optional>

class StagePanel final : public QWidget {
    Q_OBJECT
public:
    explicit StagePanel(QSizeF size, QWidget* parent = nullptr);

    // The stage's content widget (the placeholder until the character's view replaces it).
    void setStage(QWidget* stage);
    [[nodiscard]] QWidget* stage() const { return m_stage; }

    // Resizes the panel to `size` (in logical pixels, Qt's points). A shown panel keeps its bottom-left
    // corner, so the character stays standing where it is and grows upward.
    void resizeStage(QSizeF size);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_stage = nullptr; // child, owned by Qt parenting
};

// The stage's size for a saved "height": 5/7 × h wide and h high when h > 0, else 260 × 364.
QSizeF stageSizeForHeight(double height);

// A requested stage height kept between 180 and the screen's visible height − 20, or between 180 and
// 880 without a screen; a visible height too small for that range gives 180. Not a number gives 180.
double keptStageHeight(double height, std::optional<double> visibleScreenHeight);
