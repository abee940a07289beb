/*
 * Draws the round buttons and the row or column that holds them. The stack owns the opacity: it
 * paints the shadows at that strength, and its buttons read the same value from their parent when
 * they paint. A fade therefore runs from `fadeTo` through `setOpacity`, which stores the value and
 * asks the stack and the buttons to repaint.
 */
#include "PlimMac/Shell/RailButton.h"

#include "PlimMac/Panels/Symbols.h"
#include "PlimMac/Shared/GlassStyle.h"
#include "PlimMac/Shared/Palette.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
constexpr int kSymbolSide = 16;
// Radius 6 plus the offset of 2 comes to 8, the value of `kShadowRoom`; change them together,
// since the stack's mask cuts off what lies beyond that room.
constexpr double kShadowRadius = 6;
const QPointF kShadowOffset(0, 2); // screen y grows downward: the shadow falls 2 below
} // namespace

RailButton::RailButton(QString symbol, const QString& label, const QString& tip, bool filled,
                       std::function<void()> run, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_filled(filled)
    , m_run(std::move(run)) {
    setFixedSize(kSide, kSide);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(tip);
    setAccessibleName(label);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty `std::function` would throw, so a button without an action ignores the
        // click.
        if (m_run)
            m_run();
    });
}

void RailButton::setLook(QString symbol, const QString& label) {
    m_symbol = std::move(symbol);
    setAccessibleName(label);
    update();
}

// The press area is the circle, not the square. Adding 0.5 measures from the pixel's middle: with
// the centre at (16, 16), pixel (0, 0) is about 21.9 away and misses, while pixel (0, 16) is about
// 15.5 away and hits.
bool RailButton::hitButton(const QPoint& pos) const {
    const QPointF centre = QRectF(rect()).center();
    return std::hypot(pos.x() + 0.5 - centre.x(), pos.y() + 0.5 - centre.y()) <= kSide / 2.0;
}

void RailButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RailButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RailButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A button has a painter of its own, so the stack's opacity must be applied again here.
    // Outside a stack the button paints at full strength.
    if (const auto* stack = qobject_cast<const RailStack*>(parentWidget()))
        painter.setOpacity(stack->opacity());
    const double edge = m_hovered ? 1.5 : 1.0;
    // A pen is centred on the outline, so the circle shrinks by half the pen's width. The outer
    // rim then stays at the widget's edge with both widths, 1 and 1.5.
    const QRectF circle = QRectF(rect()).adjusted(edge / 2, edge / 2, -edge / 2, -edge / 2);
    QColor fill = m_filled ? Palette::ink() : Palette::paper();
    if (!m_filled)
        fill.setAlphaF(0.72f);
    QColor border = m_hovered ? Palette::amber() : QColor(255, 255, 255);
    if (!m_hovered)
        border.setAlphaF(m_filled ? 0.25f : 0.7f);
    painter.setPen(QPen(border, edge));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const QImage symbol = Symbols::image(m_symbol, kSymbolSide, m_filled ? Palette::paper() : Palette::ink(),
                                         devicePixelRatioF());
    const QPointF corner = QRectF(rect()).center() - QPointF(kSymbolSide / 2.0, kSymbolSide / 2.0);
    painter.drawImage(corner, symbol);
}

RailStack::RailStack(const std::vector<RailButton*>& buttons, bool vertical, double opacity,
                     Platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_buttons(buttons)
    , m_clock(clock)
    , m_opacity(opacity)
    , m_target(opacity) {
    setAttribute(Qt::WA_TranslucentBackground);
    const QSize size = buttonsSize(static_cast<int>(buttons.size()), vertical);
    // Three buttons in a column measure 32 × 112, so the widget becomes 48 × 128 with 8 of room on
    // each side.
    setFixedSize(size.width() + 2 * kShadowRoom, size.height() + 2 * kShadowRoom);
    int along = 0;
    for (RailButton* button : buttons) {
        button->setParent(this);
        button->move(vertical ? QPoint(kShadowRoom, kShadowRoom + along)
                              : QPoint(kShadowRoom + along, kShadowRoom));
        along += RailButton::kSide + kSpacing;
    }
    // Only the buttons and their shadows: a stack drawn as a window of its own over the stage's window
    // (StagePanel) hides nothing of the stage beside them.
    QRegion shape;
    // This runs after the buttons are placed because it reads their geometry. The ellipses are 48
    // across and their centres 40 apart, so neighbours overlap and join into one region.
    for (const RailButton* button : buttons)
        shape += QRegion(
            button->geometry().marginsAdded(QMargins(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom)),
            QRegion::Ellipse);
    setMask(shape);
}

QSize RailStack::buttonsSize(int count, bool vertical) {
    // The `max` keeps an empty stack at length 0 instead of −8.
    const int along = count * RailButton::kSide + std::max(count - 1, 0) * kSpacing;
    return vertical ? QSize(RailButton::kSide, along) : QSize(along, RailButton::kSide);
}

QRect RailStack::buttonsRect() const {
    return geometry().marginsRemoved(QMargins(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom));
}

void RailStack::placeButtonsAt(QPoint topLeft) {
    // The reverse of `buttonsRect`: for buttons starting at (100, 50) the widget goes to (92, 42).
    move(topLeft - QPoint(kShadowRoom, kShadowRoom));
}

void RailStack::fadeTo(double target) {
    // Compared with the target, not the present opacity, so asking again for the same target
    // during a fade does not restart it.
    if (std::abs(target - m_target) <= 0.01)
        return;
    m_fade.cancel();
    m_target = target;
    // Starting from the opacity shown now lets a fade turn round midway without a jump. Turned
    // back to 1 at 0.4, it reads 0.7 when the eased `t` is 0.5.
    const double from = m_opacity;
    m_fade = Glass::animate(m_clock, this, std::chrono::milliseconds(std::lround(kFadeSeconds * 1000)),
                            QEasingCurve(QEasingCurve::InOutQuad),
                            [this, from, target](double t) { setOpacity(from + (target - from) * t); });
}

void RailStack::setOpacity(double opacity) {
    m_opacity = opacity;
    // A stack without a parent is a top-level widget, and `setVisible(true)` would open it as a
    // window, so its visibility is left alone.
    if (parentWidget())
        setVisible(opacity > 0);
    update();
    for (RailButton* button : m_buttons)
        button->update();
}

void RailStack::paintEvent(QPaintEvent*) {
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor shadow = Palette::ink();
    shadow.setAlphaF(static_cast<float>(0.16 * m_opacity));
    for (const RailButton* button : m_buttons) {
        QPainterPath circle;
        circle.addEllipse(QRectF(button->geometry()));
        Glass::paintShadow(painter, circle, shadow, kShadowRadius, kShadowOffset);
    }
}
