#include "PlimMac/Panels/VoiceChip.h"

#include "Platform/Accessibility/Accessibility.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Shared/GlassStyle.h"
#include "PlimMac/Shared/Palette.h"
#include "PlimMac/Shared/RingPath.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// The ring of a chosen answer's badge, drawn over the badge by a transparent widget in the badge's row.
// Its own coordinates put the badge's centre at the widget's centre.
class ChipRing final : public QWidget {
public:
    ChipRing(int diameter, QWidget* parent)
        : QWidget(parent)
        , m_diameter(diameter) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // Room for the ring: about 0.9 × diameter beyond the badge's centre each way, plus the line.
        const int side = 3 * diameter;
        resize(side, side);
    }

    [[nodiscard]] double lineWidth() const { return m_diameter > 24 ? 2.6 : 2.2; }
    [[nodiscard]] std::int64_t noiseKey() const { return m_noiseKey; }
    [[nodiscard]] double fraction() const { return m_fraction; }

    void setNoiseKey(std::int64_t key) {
        m_noiseKey = key;
        update();
    }
    void setFraction(double fraction) {
        m_fraction = fraction;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() / 2.0);
        // y grows downward here: the flipped ring is the picture the badge's ring shows on screen.
        const auto points = RingPath::points(m_noiseKey, true, centre.x(), centre.y(), 0.6 * m_diameter);
        painter.setPen(QPen(Palette::amber(), lineWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(RingPath::partial(points, m_fraction));
    }

private:
    int m_diameter;
    std::int64_t m_noiseKey = 0;
    double m_fraction = 1;
};

VoiceChip::VoiceChip(const QString& name, int diameter, Platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_clock(clock) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);

    // The first user-perceived character: a letter with its accents, a surrogate pair, an emoji.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = name.isEmpty() ? 0 : graphemes.toNextBoundary();
    m_letter = new QLabel(name.left(std::max<qsizetype>(end, 0)).toUpper(), this);
    m_letter->setTextFormat(Qt::PlainText);
    m_letter->setAlignment(Qt::AlignCenter);
    QFont font = m_letter->font();
    font.setPixelSize(static_cast<int>(std::lround(diameter / 2.0)));
    font.setWeight(QFont::DemiBold);
    m_letter->setFont(font);
    QPalette palette = m_letter->palette();
    palette.setColor(QPalette::WindowText, Glass::labelColor());
    m_letter->setPalette(palette);
    m_letter->setAccessibleName(QString());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_letter);
}

VoiceChip::~VoiceChip() {
    m_boil.cancel();
    m_drawIn.cancel();
}

namespace {
const ChipRing* chipRing(const QPointer<QWidget>& ring) {
    return static_cast<const ChipRing*>(ring.data());
}
} // namespace

double VoiceChip::ringLineWidth() const {
    return m_ring ? chipRing(m_ring)->lineWidth() : 0;
}

std::int64_t VoiceChip::ringNoiseKey() const {
    return m_ring ? chipRing(m_ring)->noiseKey() : 0;
}

double VoiceChip::ringDrawnFraction() const {
    return m_ring ? chipRing(m_ring)->fraction() : 0;
}

void VoiceChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor disc = Glass::labelColor();
    disc.setAlphaF(0.12f);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(0, 0, m_diameter, m_diameter));
}

void VoiceChip::drawRing(bool animated) {
    if (m_ring)
        return;
    QWidget* host = parentWidget() ? parentWidget() : this;
    auto* made = new ChipRing(m_diameter, host);
    m_ring = made;
    installEventFilter(this);
    placeRing();
    made->show();
    made->raise();

    const bool motion = animated && !boolSetting(QStringLiteral("reduceMotion"), false) &&
                        !Platform::Accessibility::reduceMotion();
    if (!motion)
        return;
    QPointer<ChipRing> ring = made;
    m_drawIn = Glass::animate(m_clock, ring, Platform::seconds(Glass::kDrawSeconds), Glass::drawCurve(),
                              [ring](double f) {
                                  if (ring)
                                      ring->setFraction(f);
                              });
    auto ticks = std::make_shared<int>(0);
    auto boil = std::make_shared<Platform::ScheduledCall>();
    // Unguarded, so that the tick after the ring's removal still comes and ends the timer.
    *boil = m_clock.callEvery(Platform::seconds(1.0 / 12), nullptr, [ring, ticks, boil] {
        ++*ticks;
        if (!ring || *ticks > kBoilTicks) {
            boil->cancel();
            return;
        }
        ring->setNoiseKey(*ticks);
    });
    m_boil = *boil;
}

void VoiceChip::placeRing() {
    if (!m_ring)
        return;
    // The overlay is three diameters square with the badge in its middle.
    const QPoint origin = m_ring->parentWidget() == this ? QPoint(0, 0) : pos();
    m_ring->move(origin - QPoint(m_diameter, m_diameter));
    m_ring->setVisible(!isHidden());
}

bool VoiceChip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                            event->type() == QEvent::Show || event->type() == QEvent::Hide))
        placeRing();
    return QWidget::eventFilter(watched, event);
}
