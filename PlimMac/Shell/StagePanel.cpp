/*
 * Carries the stage widget in a desktop panel and keeps two button bars over its corners. The
 * constructor installs a painted figure through setStage(), the same path that later swaps in
 * another widget. Swaps, arriving bars and size changes all lead to placeBars(), which sets the
 * bars at their insets and lifts them over the stage's window. The input region is remembered so
 * that showEvent() can apply it again, and two free functions work out the stage's size and
 * permitted height.
 */
#include "PlimMac/Shell/StagePanel.h"

#include "Platform/Window/FloatingPanel.h"
#include "Platform/Window/InputShape.h"
#include "PlimMac/Shell/RailButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

// A friendly stand-in figure drawn with QPainter: a rounded head with two eyes and a smile above a
// small body, in the product's ink and amber.
class PlaceholderFigure final : public QWidget {
public:
    explicit PlaceholderFigure(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("stagePlaceholder"));
    }

protected:
    // Coordinates are fractions of the widget's size, so the figure stretches with the panel,
    // while the outline stays 3 wide.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = width();
        const double h = height();
        const QColor ink(0x2b, 0x2a, 0x33);
        const QColor cream(0xf6, 0xf0, 0xe3);
        const QColor amber(0xf2, 0xa6, 0x3b);
        // body
        QRectF body(w * 0.30, h * 0.50, w * 0.40, h * 0.34);
        p.setPen(QPen(ink, 3));
        p.setBrush(cream);
        p.drawRoundedRect(body, w * 0.08, w * 0.08);
        // head
        QRectF head(w * 0.22, h * 0.18, w * 0.56, h * 0.30);
        p.drawRoundedRect(head, w * 0.12, w * 0.12);
        // antenna
        p.drawLine(QPointF(w * 0.5, h * 0.18), QPointF(w * 0.5, h * 0.11));
        // The ball is drawn after the antenna line and hides its upper end: at 260 × 364 the ball
        // spans y 27.3 to 45.5 and the line stops at y 40.
        p.setBrush(amber);
        p.drawEllipse(QPointF(w * 0.5, h * 0.10), w * 0.035, w * 0.035);
        // eyes and smile
        p.setBrush(ink);
        p.drawEllipse(QPointF(w * 0.40, h * 0.31), w * 0.04, w * 0.05);
        p.drawEllipse(QPointF(w * 0.60, h * 0.31), w * 0.04, w * 0.05);
        // drawPath() fills with the current brush, so the ink left from the eyes would turn the
        // smile into a solid shape.
        p.setBrush(Qt::NoBrush);
        QPainterPath smile;
        smile.moveTo(w * 0.42, h * 0.39);
        smile.quadTo(w * 0.5, h * 0.44, w * 0.58, h * 0.39);
        p.drawPath(smile);
        // chest light
        p.setPen(Qt::NoPen);
        p.setBrush(amber);
        p.drawEllipse(QPointF(w * 0.5, h * 0.64), w * 0.05, w * 0.05);
    }
};

} // namespace

// NaN, infinity, zero and negative heights take the default, which has the same 5:7 shape: 5 × 364
// / 7 = 260. A height of 490 gives 350 × 490.
QSizeF stageSizeForHeight(double height) {
    if (height > 0 && std::isfinite(height))
        return QSizeF(5.0 * height / 7.0, height);
    return QSizeF(260, 364);
}

double keptStageHeight(double height, std::optional<double> visibleScreenHeight) {
    constexpr double kMinimum = 180;
    constexpr double kMaximumWithoutScreen = 880;
    const double maximum = visibleScreenHeight ? *visibleScreenHeight - 20 : kMaximumWithoutScreen;
    if (std::isnan(height))
        return kMinimum;
    // The minimum is applied last and so wins on a tiny screen: 150 visible gives a maximum of
    // 130, yet the result is 180. With 1080 visible, 1200 becomes 1060.
    return std::max(kMinimum, std::min(height, maximum));
}

StagePanel::StagePanel(QSizeF size, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("stagePanel"));
    setWindowTitle(QStringLiteral("Tavrin"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setStage(new PlaceholderFigure(this));
    resizeStage(size);
    Platform::FloatingPanel::configure(*this);
}

// `stage` must not be null, nor the present stage, which is deleted once the event loop runs
// again. Until then the old widget still has the event filter, but eventFilter() ignores it
// because m_stage has moved on.
void StagePanel::setStage(QWidget* stage) {
    if (m_stage) {
        layout()->removeWidget(m_stage);
        m_stage->deleteLater();
    }
    m_stage = stage;
    stage->setParent(this);
    stage->installEventFilter(this);
    layout()->addWidget(stage);
    placeBars();
}

bool StagePanel::eventFilter(QObject* watched, QEvent* event) {
    // The bars are windows of their own (takeBar); a stage's window made after theirs goes under them.
    if (watched == m_stage && (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show))
        placeBars();
    return QWidget::eventFilter(watched, event);
}

void StagePanel::setRail(RailStack* rail) {
    m_rail = rail;
    takeBar(*rail);
}

void StagePanel::setHoverBar(RailStack* hoverBar) {
    m_hoverBar = hoverBar;
    takeBar(*hoverBar);
}

void StagePanel::takeBar(RailStack& bar) {
    bar.setParent(this);
    // The stage draws into a window of its own; a bar stays above it only as a window too.
    bar.setAttribute(Qt::WA_NativeWindow);
    // setParent() hides a widget, so the bar's visibility has to be set again here.
    bar.setVisible(bar.opacity() > 0);
    placeBars();
}

void StagePanel::placeBars() {
    constexpr int kInset = 8;
    // QWidget::raise() leaves a native window where it is when the widget is already the last child.
    const auto raise = [](QWidget& bar) {
        bar.raise();
        if (QWindow* window = bar.windowHandle())
            window->raise();
    };
    // The hover bar is raised after the rail, so it lies on top if a small panel makes the two
    // overlap.
    if (m_rail) {
        m_rail->placeButtonsAt(QPoint(kInset, height() - kInset - m_rail->buttonsRect().height()));
        raise(*m_rail);
    }
    if (m_hoverBar) {
        m_hoverBar->placeButtonsAt(QPoint(width() - kInset - m_hoverBar->buttonsRect().width(), kInset));
        raise(*m_hoverBar);
    }
}

void StagePanel::setInputRegion(const QRegion& region) {
    // Repeated regions stop here and cost no window call. An unset m_inputRegion equals no region,
    // so the first one passes even when it is empty.
    if (m_inputRegion == region)
        return;
    m_inputRegion = region;
    Platform::InputShape::set(*this, region);
}

void StagePanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBars();
}

void StagePanel::resizeStage(QSizeF size) {
    const QSize newSize = size.toSize();
    if (!isVisible()) {
        setFixedSize(newSize);
        placeBars(); // a hidden widget hears of its new size only when shown
        return;
    }
    // QRect's bottomRight() is the last pixel inside, hence the + 1 below. A panel at x 100, 260
    // wide, has its right at 359; at 350 wide it moves to 359 + 1 − 350 = 10 and still ends at
    // 359.
    const QPoint bottomRight = geometry().bottomRight();
    setFixedSize(newSize);
    move(bottomRight.x() + 1 - newSize.width(), bottomRight.y() + 1 - newSize.height());
}

void StagePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Platform::FloatingPanel::applyNativeHints(*this);
    if (m_inputRegion)
        Platform::InputShape::set(*this, *m_inputRegion);
}
