/*
 * Paints a hand-drawn ring around a screen point, with a label pill and a pencil, and takes it
 * away after a delay. ScreenMarker::show cleans the label, replaces the previous window with a new
 * MarkerPanel and schedules what follows: new noise for the ring, frames for the entrance, and the
 * fade. The panel keeps no step counter; it works out each picture from the time since it was
 * built. Scheduled callbacks hold plain panel pointers, so dismiss cancels the calls it keeps
 * before it destroys the panel.
 */
#include "PlimMac/Computer/ScreenMarker.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Window/FloatingPanel.h"
#include "Platform/Window/PaintedCut.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Shared/GlassStyle.h"
#include "PlimMac/Shared/Palette.h"
#include "PlimMac/Shared/RingPath.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The ring's middle inside the panel, (210, 150). show subtracts the same point when it places the
// window, so the ring lands on the target.
constexpr QPointF kCentre(ScreenMarker::kPanelWidth / 2, ScreenMarker::kPanelHeight / 2);
constexpr double kPillDelay = 0.55;
constexpr double kPillFade = 0.3;
// Drawing and lift together, 0.87 + 0.35, make up kPencilSeconds, 1.22, so the lift ends just as
// the pencil stops being painted.
constexpr double kLiftSeconds = 0.35;
constexpr QPointF kLift(28, -34); // up and to the right
constexpr double kFrameSeconds = 1.0 / 60.0;

// The ease of the ring's stroke: the kit's draw curve.
double drawEase(double x) {
    // Built on the first call and then reused. The clamp lets callers pass plain elapsed
    // fractions: 1.74 s / 0.87 s = 2 counts as 1.
    static const QEasingCurve curve = Glass::drawCurve();
    return curve.valueForProgress(std::clamp(x, 0.0, 1.0));
}

using Ring = std::array<QPointF, RingPath::kPointCount>;

Ring ringPoints(std::int64_t noiseKey) {
    return RingPath::points(noiseKey, true, kCentre.x(), kCentre.y(), ScreenMarker::kRingRadius);
}

} // namespace

// The marker's window: draws the ring, the pill and the pencil for the moment the clock says.
class MarkerPanel final : public QWidget {
public:
    // The clock is read here and age() counts from it, so the panel should be shown right after it
    // is built. Key 0 gives the first ring; boil gets 1 and up.
    MarkerPanel(Platform::Clock& clock, QString label, bool motion)
        : m_clock(clock)
        , m_label(std::move(label))
        , m_motion(motion)
        , m_shownAt(clock.now())
        , m_ring(ringPoints(0))
        , m_pencilRing(m_ring) {
        setFixedSize(static_cast<int>(ScreenMarker::kPanelWidth),
                     static_cast<int>(ScreenMarker::kPanelHeight));
        setAttribute(Qt::WA_NoSystemBackground);
        Platform::FloatingPanel::configure(*this, {.clickThrough = true});
        if (m_motion)
            m_pencil = ScreenMarker::pencilImage();
    }

    void boil(std::int64_t counter) {
        m_ring = ringPoints(counter);
        update();
    }

    void startFade() {
        // A repeated call keeps the first start time, so a running fade never jumps back to full
        // opacity.
        if (!m_fadeStart)
            m_fadeStart = m_clock.now();
        update();
    }
    [[nodiscard]] bool isFading() const { return m_fadeStart.has_value(); }
    [[nodiscard]] bool hasPencil() const { return m_motion; }
    [[nodiscard]] double age() const { return Platform::toSeconds(m_clock.now() - m_shownAt); }

    // Whether anything still moves apart from the boil (so frames are needed).
    [[nodiscard]] bool isAnimating() const {
        // The entrance ends at 1.22 s with the pencil, otherwise at max(0.87, 0.55 + 0.3) = 0.87
        // s.
        const double lastChange = m_motion ? ScreenMarker::kPencilSeconds
                                           : std::max(ScreenMarker::kDrawSeconds, kPillDelay + kPillFade);
        return age() <= lastChange || m_fadeStart.has_value();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        m_cut.paint([&](QPainter& painter) { paintMarker(painter); });
    }

private:
    void paintMarker(QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        Glass::clear(painter, rect());

        const double t = age();
        double opacity = 1.0;
        // Half way through, 0.15 s into 0.3 s, this gives 0.5. The clamp keeps a late frame at 0
        // until the panel is removed.
        if (m_fadeStart)
            opacity = 1.0 - std::clamp(Platform::toSeconds(m_clock.now() - *m_fadeStart) /
                                           ScreenMarker::kFadeSeconds,
                                       0.0, 1.0);
        painter.setOpacity(opacity);

        const QPainterPath stroke = RingPath::partial(m_ring, drawEase(t / ScreenMarker::kDrawSeconds));
        painter.setBrush(Qt::NoBrush);
        // The dark line is 10 wide and the amber one over it 5.5, which leaves a dark rim of 2.25
        // pixels on either side.
        painter.setPen(QPen(QColor(0, 0, 0, 82), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(stroke);
        painter.setPen(QPen(Palette::amber(), 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(stroke);

        if (!m_label.isEmpty())
            paintPill(painter, opacity * std::clamp((t - kPillDelay) / kPillFade, 0.0, 1.0));
        if (m_motion && t < ScreenMarker::kPencilSeconds)
            paintPencil(painter, t, opacity);
    }

    void paintPill(QPainter& painter, double opacity) {
        if (opacity <= 0)
            return;
        QFont font = QApplication::font();
        font.setPixelSize(15);
        font.setWeight(QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const double textWidth = metrics.horizontalAdvance(m_label);
        const double textHeight = metrics.height();
        // The padding is 11 pixels at each side and 6 above and below the text.
        const double w = std::ceil(textWidth) + 22;
        const double h = std::ceil(textHeight) + 12;
        // reach is 44 * 0.92 * 1.1 = 44.5, so the pill's top is normally at about 208.5. It moves
        // above the ring once h exceeds about 83.5, because the bottom may not pass 292.
        const double reach = ScreenMarker::kRingRadius * 0.92 * 1.1;
        // Centred, with 8 pixels kept free at the edges: w = 200 gives x = 110. Above w = 404 both
        // margins can't hold, and the right one wins.
        const double x = std::min(std::max(8.0, kCentre.x() - w / 2), ScreenMarker::kPanelWidth - w - 8);
        double top = kCentre.y() + reach + 14; // hangs under the ring …
        if (top + h > ScreenMarker::kPanelHeight - 8)
            top = kCentre.y() - reach - 14 - h; // … or sits above it when there is no room

        painter.save();
        // setOpacity replaces the painter's value instead of multiplying it, so the caller passes
        // the panel's fade already multiplied in.
        painter.setOpacity(opacity);
        const QRectF pill(x, top, w, h);
        QColor paper = Palette::paper();
        paper.setAlphaF(0.96f);
        painter.setPen(QPen(Palette::amber(), 1.5));
        painter.setBrush(paper);
        painter.drawRoundedRect(pill, h / 2, h / 2);
        painter.setFont(font);
        painter.setPen(Palette::ink());
        // Plain text: drawText never reads markup.
        painter.drawText(QRectF(x, top + (h - textHeight) / 2 - 1, w, textHeight + 2), Qt::AlignCenter,
                         m_label);
        painter.restore();
    }

    void paintPencil(QPainter& painter, double t, double opacity) {
        QPointF tip;
        // While the ring is drawn, the tip comes from the same eased fraction as the stroke.
        // Afterwards it moves in a straight line from the last ring point: at t = 1.045 half the
        // lift is done, an offset of (14, -17).
        if (t < ScreenMarker::kDrawSeconds) {
            RingPath::partial(m_pencilRing, drawEase(t / ScreenMarker::kDrawSeconds), &tip);
        } else {
            tip =
                m_pencilRing.back() + kLift * std::min(1.0, (t - ScreenMarker::kDrawSeconds) / kLiftSeconds);
        }
        // Opacity keyframes 0, 1, 1, 0 at 0, 0.06, 0.72 and 1 of the pencil's time.
        const double f = t / ScreenMarker::kPencilSeconds;
        // The pencil is fully visible after 0.07 s and starts to fade at 0.88 s, just after the
        // ring is complete.
        double alpha = 1;
        if (f < 0.06)
            alpha = f / 0.06;
        else if (f > 0.72)
            alpha = std::max(0.0, (1 - f) / 0.28);
        painter.save();
        painter.setOpacity(opacity * alpha);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        constexpr double size = 92;
        // The 184 pixel image is drawn at half size, which puts its point (10, 174) at (5, 87).
        // The offsets 5.52 and 86.48 lay that point on the tip to within about half a pixel.
        painter.drawImage(QRectF(tip.x() - 0.06 * size, tip.y() - 0.94 * size, size, size), m_pencil);
        painter.restore();
    }

    Platform::Clock& m_clock;
    QString m_label;
    bool m_motion;
    Platform::TimePoint m_shownAt;
    std::optional<Platform::TimePoint> m_fadeStart;
    // Must stay declared before m_pencilRing, which is initialised as a copy of it.
    Ring m_ring;
    Ring m_pencilRing; // the pencil follows the first drawing, not the boiling one
    QImage m_pencil;
    Platform::PaintedCut m_cut{*this};
};

ScreenMarker::ScreenMarker(Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {}

// Defined here because destroying the unique_ptr needs the complete MarkerPanel, which the header
// only declares.
ScreenMarker::~ScreenMarker() {
    dismiss();
}

QWidget* ScreenMarker::panel() const {
    return m_panel.get();
}

bool ScreenMarker::isFading() const {
    return m_panel && m_panel->isFading();
}

bool ScreenMarker::hasPencil() const {
    return m_panel && m_panel->hasPencil();
}

std::optional<QPointF> ScreenMarker::show(const QString& label, double x, double y) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QString shown = labelText(label);
    dismiss();

    const QRectF frame = screen->geometry();
    // std::clamp would pass NaN through; a NaN fraction counts as 0.
    const auto fraction = [](double v) { return v > 0 ? std::min(v, 1.0) : 0.0; };
    const QPointF point(frame.left() + frame.width() * fraction(x),
                        frame.top() + frame.height() * fraction(y));

    const bool motion =
        !boolSetting(QStringLiteral("reduceMotion"), false) && !Platform::Accessibility::reduceMotion();
    m_panel = std::make_unique<MarkerPanel>(m_clock, shown, motion);
    MarkerPanel* panel = m_panel.get();
    // Placed before it is shown, so it doesn't appear elsewhere first. A point at (960, 540) puts
    // the panel's corner at (750, 390).
    panel->move((point - kCentre).toPoint());
    panel->show();
    panel->raise();
    Platform::FloatingPanel::applyNativeHints(*panel);

    if (motion) {
        // Counts up before use, so the first redraw takes key 1 and differs from the first
        // drawing's key 0.
        auto counter = std::make_shared<std::int64_t>(0);
        m_boil = m_clock.callEvery(Platform::seconds(kBoilSeconds), panel,
                                   [panel, counter] { panel->boil(++*counter); });
    }
    // Frames for the drawing, the pill and the pencil; the boil repaints on its own afterwards.
    auto frames = std::make_shared<Platform::ScheduledCall>();
    *frames = m_clock.callEvery(Platform::seconds(kFrameSeconds), panel, [panel, frames] {
        // Updating before the check requests one more picture after the entrance has ended, so its
        // final state is painted. The handle sits in a shared pointer because the callback cancels
        // the very call it runs in.
        panel->update();
        if (!panel->isAnimating())
            frames->cancel();
    });
    m_hide = m_clock.callAfter(hideDelay(shown), this, [this] { fadeOut(); });
    return point;
}

void ScreenMarker::dismiss() {
    m_hide.cancel();
    m_boil.cancel();
    m_fadeDone.cancel();
    if (m_panel) {
        m_panel->hide();
        m_panel.reset();
    }
}

void ScreenMarker::fadeOut() {
    if (!m_panel)
        return;
    MarkerPanel* panel = m_panel.get();
    panel->startFade();
    m_clock.callEvery(Platform::seconds(kFrameSeconds), panel, [panel] { panel->update(); });
    // The pointer check keeps a late call from removing a newer marker.
    m_fadeDone = m_clock.callAfter(Platform::seconds(kFadeSeconds), this, [this, panel] {
        if (m_panel.get() == panel)
            dismiss();
    });
}

QString ScreenMarker::labelText(const QString& label) {
    static const QString allowed = QStringLiteral(" .,'&/()-+:#");
    QString kept;
    // Going by whole code points keeps characters outside the basic plane in one piece. Markup
    // loses its brackets but not its letters: "<b>Save</b>" becomes "bSave/b".
    for (const char32_t c : label.toUcs4()) {
        const bool letterLike = QChar::isLetterOrNumber(c) || QChar::isMark(c);
        if (letterLike || (c < 0x80 && allowed.contains(QChar(c))))
            kept += QString::fromUcs4(&c, 1);
    }
    QString joined = kept.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    if (joined.isEmpty())
        return {};
    const QList<uint> characters = joined.toUcs4();
    // 41 characters become the first 39 and "…". The prefix comes later and isn't counted, so a
    // shown label can reach 42.
    if (characters.size() > 40)
        joined = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), 39) +
                 QStringLiteral("…");
    return QStringLiteral("✦ ") + joined;
}

Platform::Duration ScreenMarker::hideDelay(const QString& shownLabel) {
    // The prefix counts here. Reading time passes the 4 second minimum from 38 characters on; the
    // longest label, 42, gives 4.3 + 0.87 = 5.17 s.
    const double n = static_cast<double>(shownLabel.toUcs4().size());
    return Platform::seconds(std::max(4.0, n / 15.0 + 1.5) + kDrawSeconds);
}

QImage ScreenMarker::pencilImage() {
    constexpr int side = 184;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);

    // The pencil's own coordinates: x along it from its point, y across it; y grows upward in the
    // picture, the point sits 10 pixels in from the bottom-left corner, the body runs at 45°.
    QTransform pencil;
    // Qt applies the last of these steps first: rotate, move by (10, 10), flip, move down by 184.
    // The pencil's origin thus lands on pixel (10, 174).
    pencil.translate(0, side);
    pencil.scale(1, -1);
    pencil.translate(10, 10);
    pencil.rotate(45);

    QPainterPath body;
    body.addRoundedRect(QRectF(16, -15, 150, 30), 15, 15);

    // The body's shadow: offset 3 right and 4 down, blurred.
    QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the shadow image is read for blurring.
        QPainter p(&shadow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(pencil);
        p.fillPath(body, QColor(0, 0, 0, 89));
    }
    shadow = Glass::blurred(shadow, 3);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn before the transform is set, so the offset is in picture pixels and not along the
    // tilted pencil. The parts after it paint over one another, body first and highlight last.
    p.drawImage(QPointF(3, 4), shadow);
    p.setTransform(pencil);
    p.fillPath(body, Palette::amber());

    QPainterPath end;
    end.addRoundedRect(QRectF(112, -16.5, 66, 33), 16.5, 16.5);
    p.fillPath(end, Palette::ink());

    QPainterPath band;
    band.addRoundedRect(QRectF(60, -15.2, 12, 30.4), 3, 3);
    p.fillPath(band, Palette::paper());

    QPainterPath point;
    point.addPolygon(QPolygonF({QPointF(18, -11), QPointF(0, -4), QPointF(0, 4), QPointF(18, 11)}));
    point.closeSubpath();
    p.fillPath(point, QColor::fromRgbF(0.96f, 0.54f, 0.06f));

    QPainterPath highlight;
    highlight.addRoundedRect(QRectF(26, 5, 80, 4), 2, 2);
    p.fillPath(highlight, QColor(255, 255, 255, 89));
    return image;
}
