#pragma once
// StagePanel: the floating, transparent, non-activating panel that carries the stage (the character's
// view) at the bottom right of the screen, on every workspace, with no taskbar entry.
//
// Until the 3D stage exists the panel shows a simple placeholder figure. Owned by PlimMacApp.
// Threads: main thread only.

#include <QSizeF>
#include <QWidget>

class StagePanel final : public QWidget {
    Q_OBJECT
public:
    explicit StagePanel(QSizeF size, QWidget* parent = nullptr);

    // The stage's content widget (the placeholder until the character's view replaces it).
    void setStage(QWidget* stage);
    [[nodiscard]] QWidget* stage() const { return m_stage; }

    void resizeStage(QSizeF size);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_stage = nullptr; // child, owned by Qt parenting
};

// The stage's size for a saved "height": 5/7 × h wide and h high when h > 0, else 260 × 364.
QSizeF stageSizeForHeight(double height);
