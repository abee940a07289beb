/*
 * Turns frames drawn by the stage into a region of covered pixels and masks the panel with it when
 * no compositor is active. attach() asks for the first frame; frameRead() stores the silhouette,
 * applies the cut and schedules the next request, so the readings keep themselves going. A
 * compositor change runs apply() on the silhouette already held.
 */
#include "PlimMac/Shell/StageShape.h"

#include "Platform/Scene/QuickStage.h"
#include "Platform/Window/Compositor.h"
#include "PlimMac/Shell/RailButton.h"
#include "PlimMac/Shell/StagePanel.h"

#include <QTransform>
#include <chrono>
#include <vector>

namespace {

// The round buttons of a shown bar, in the panel's coordinates.
QRegion buttonsOf(const RailStack* bar) {
    // A null, hidden or fully faded bar adds nothing. A button at (4, 0) in a bar at (8, 300)
    // gives a circle at (12, 300).
    QRegion region;
    if (!bar || !bar->isVisible() || bar->opacity() <= 0)
        return region;
    for (const RailButton* button : bar->buttons())
        region +=
            QRegion(QRect(bar->mapToParent(button->geometry().topLeft()), button->size()), QRegion::Ellipse);
    return region;
}

} // namespace

StageShape::StageShape(StagePanel& panel, Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_clock(clock) {
    connect(&Platform::Compositor::shared(), &Platform::Compositor::changed, this, [this] { apply(); });
}

void StageShape::attach(Platform::Scene::QuickStage* stage) {
    if (m_stage)
        disconnect(m_stage, nullptr, this, nullptr);
    // A request still waiting for the former stage must not fire beside the new one's. The last
    // silhouette stays in use until the new stage delivers a frame.
    m_nextRead.cancel();
    m_stage = stage;
    if (!stage)
        return;
    connect(stage, &Platform::Scene::QuickStage::frameRead, this, &StageShape::frameRead);
    stage->readNextFrame();
}

void StageShape::frameRead(const QImage& picture) {
    if (!m_stage)
        return;
    m_silhouette = coverage(picture, m_stage->mapTo(&m_panel, QPoint(0, 0)));
    m_read = true;
    apply();
    m_nextRead = m_clock.callAfter(Platform::seconds(1.0 / kRate), this, [this] {
        if (m_stage)
            m_stage->readNextFrame();
    });
}

std::optional<QRegion> StageShape::cut() const {
    if (!m_read || Platform::Compositor::shared().active())
        return std::nullopt;
    QRegion region = m_silhouette + buttonsOf(m_panel.rail()) + buttonsOf(m_panel.hoverBar());
    if (region.isEmpty())
        region = QRegion(0, 0, 1, 1); // an empty mask would mean no cut at all
    return region;
}

// The mask is cleared only when there is one, so calls under a compositor leave an uncut panel
// untouched.
void StageShape::apply() {
    if (const std::optional<QRegion> region = cut())
        m_panel.setMask(*region);
    else if (!m_panel.mask().isEmpty())
        m_panel.clearMask();
}

QRegion StageShape::coverage(const QImage& picture, QPoint offset) {
    if (picture.isNull())
        return {};
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<QRect> runs;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        // Each pass takes one run of covered pixels: alphas 0, 0, 9, 9, 0, 5 give a run at x 2, 2
        // wide, and one at x 5, 1 wide.
        while (x < image.width()) {
            while (x < image.width() && qAlpha(row[x]) == 0)
                ++x;
            const int start = x;
            while (x < image.width() && qAlpha(row[x]) != 0)
                ++x;
            if (x > start)
                runs.emplace_back(start, y, x - start, 1);
        }
    }
    QRegion region;
    // setRects() needs rectangles that don't overlap, sorted by y and then x, with equal heights
    // in a row; the scan order and the 1-pixel height provide that.
    region.setRects(runs.data(), static_cast<int>(runs.size()));
    const qreal ratio = picture.devicePixelRatio();
    // Scaling comes before the shift because `offset` is already in points: at ratio 2 a run at x
    // 40, 20 wide, becomes x 20, 10 wide.
    if (ratio != 1 && ratio > 0)
        region = QTransform::fromScale(1 / ratio, 1 / ratio).map(region);
    return region.translated(offset);
}
