#pragma once
// StageShape: the character's silhouette on the stage panel, and the panel's shape on the desktop.
//
// The silhouette is every pixel the stage draws with any coverage (alpha > 0), in the panel's
// coordinates. It is read from the frames the stage draws anyway (QuickStage::readNextFrame: under OpenGL
// read as the frame is drawn, nothing drawn again for it), at most `kRate` times a second: the frame
// drawn first once a reading is due is read, so the silhouette follows the character as it moves, walks
// and turns, and a stage that draws nothing is not read. The click-through makes it part of the panel's
// input region, so a press on the character reaches the panel whatever the pointer did before it.
//
// Without a compositing manager (Platform/Window/Compositor) the see-through parts of the panel would
// show black: the panel is then cut (its X shape, QWidget::setMask) to the silhouette and the round
// buttons of the rail and, while it shows, the hover bar; the button shadows are not drawn. Under a
// compositor the panel is not cut. Until the first silhouette is read the panel keeps its whole shape.
//
// Ownership: made once by the shell for the panel, which outlives it. Threads: main thread only; times
// on the injected Clock.

#include "Platform/Clock/Clock.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <optional>

class StagePanel;
namespace Platform::Scene {
class QuickStage;
}

class StageShape final : public QObject {
    Q_OBJECT
public:
    static constexpr double kRate = 10; // silhouettes read a second at most

    StageShape(StagePanel& panel, Platform::Clock& clock = Platform::Clock::shared(),
               QObject* parent = nullptr);

    // Reads the silhouette of `stage` (a child of the panel) from its drawn frames from now on.
    void attach(Platform::Scene::QuickStage* stage);

    // The silhouette in the panel's coordinates; empty before the first reading.
    [[nodiscard]] const QRegion& silhouette() const { return m_silhouette; }
    // The panel's cut without a compositor; nothing while a compositor draws or before a silhouette.
    [[nodiscard]] std::optional<QRegion> cut() const;
    // Cuts the panel again (or lets it whole), for a change of the bars or of the compositor.
    void apply();

    // The pixels of `picture` with any coverage, in logical points (its device pixel ratio), moved by
    // `offset`.
    static QRegion coverage(const QImage& picture, QPoint offset = {});

private:
    // A frame's picture came: the silhouette is read from it and the next reading asked for kRate later.
    void frameRead(const QImage& picture);

    StagePanel& m_panel;
    Platform::Clock& m_clock;
    QPointer<Platform::Scene::QuickStage> m_stage;
    Platform::ScheduledCall m_nextRead;
    bool m_read = false;
    QRegion m_silhouette;
};
