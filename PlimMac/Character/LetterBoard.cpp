#include "PlimMac/Character/LetterBoard.h"

#include "Platform/Text/Characters.h"
#include "Platform/Window/FloatingPanel.h"
#include "Platform/Window/PaintedCut.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Shared/Palette.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kHitTolerance = 2; // points around a tile that still count as on it
constexpr double kMaxShelfHeight = 620;
constexpr double kSlideSeconds = 0.22;

double rounded(double v) {
    return std::round(v); // halves away from zero
}

// One tile: paper with an ink (or amber) border and a soft shadow, the letter in heavy ink.
void paintTile(QPainter& p, const QRectF& r, const QString& letter, bool highlighted) {
    const double th = r.height(), radius = th / 6;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor shadow = Palette::ink();
    for (int k = 3; k >= 1; --k) {
        shadow.setAlphaF(0.18f / 3);
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawRoundedRect(r.translated(0, 1.5).adjusted(-k, -k, k, k), radius + k, radius + k);
    }
    p.setBrush(Palette::paper());
    p.setPen(QPen(highlighted ? Palette::amber() : Palette::ink(), highlighted ? 3 : 2));
    p.drawRoundedRect(r, radius, radius);
    QFont font;
    font.setPixelSize(int(rounded(th * 0.63)));
    font.setWeight(QFont::Black);
    p.setFont(font);
    p.setPen(Palette::ink());
    const double lh = rounded(th * 0.63 * 1.24);
    // The text line sits a point below the tile's middle.
    p.drawText(QRectF(r.left(), r.top() + (th - lh) / 2 + 1, r.width(), lh), Qt::AlignCenter, letter);
    p.restore();
}

// A frameless, translucent panel that never takes focus.
void makePanel(QWidget& w) {
    Platform::FloatingPanel::configure(w, {.clickThrough = true});
}

// A colour seen through at `alpha` over `under`, as an opaque colour.
QColor over(const QColor& colour, double alpha, const QColor& under) {
    const auto mix = [alpha](double a, double b) { return alpha * a + (1 - alpha) * b; };
    return QColor::fromRgbF(float(mix(colour.redF(), under.redF())),
                            float(mix(colour.greenF(), under.greenF())),
                            float(mix(colour.blueF(), under.blueF())));
}

// The whole of a rounded place, as a region of the window's shape.
QRegion roundedRegion(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

class LetterView final : public QWidget {
public:
    explicit LetterView(std::weak_ptr<LetterBoard*> board)
        : m_board(std::move(board)) {
        setAttribute(Qt::WA_TranslucentBackground);
        makePanel(*this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto board = m_board.lock();
        if (!board || !*board)
            return;
        const LetterBoard& b = **board;
        // Without a compositor the window is cut to what it draws; its free slots, drawn faint, stay in
        // whole and opaque, since a click reaches the shelf only inside its cut. So do its tiles.
        const bool cut = Platform::PaintedCut::cuts();
        QRegion keep;
        if (cut) {
            for (std::size_t i = 0; i < b.slots.size(); ++i)
                if (i < b.outlineShown().size() && b.outlineShown()[i])
                    keep += roundedRegion(place(b, b.slots[i]), radius(b));
            for (std::size_t i = 0; i < b.looks().size(); ++i)
                if (!b.looks()[i].hidden)
                    keep += roundedRegion(place(b, b.drawnCentre(int(i))), radius(b));
        }
        m_cut.paint([&](QPainter& p) { paintShelf(p, b, cut); }, keep);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (const auto board = m_board.lock(); board && *board)
            (*board)->clicked(event->globalPosition());
    }

private:
    // Shelf coordinates (y up from the bottom edge) to the view's.
    [[nodiscard]] QPointF qt(QPointF shelf) const { return {shelf.x(), height() - shelf.y()}; }
    // The tile-sized place centred on a shelf point, in the view's coordinates.
    [[nodiscard]] QRectF place(const LetterBoard& b, QPointF centre) const {
        const QPointF c = qt(centre);
        return {c.x() - b.tile.width() / 2, c.y() - b.tile.height() / 2, b.tile.width(), b.tile.height()};
    }
    static double radius(const LetterBoard& b) { return b.tile.height() / 6; }

    // With `opaque`, the free slots' faint paper and dashes are drawn as they look over paper.
    void paintShelf(QPainter& p, const LetterBoard& b, bool opaque) const {
        p.setRenderHint(QPainter::Antialiasing);
        // The shelf: a board with short turned-down ends, in ink with a paper glow.
        QPainterPath line;
        const double x0 = b.shelfLeft(), W = b.shelfWidth(), ly = b.shelfLineY();
        line.moveTo(qt({x0 - 8, ly - 6}));
        line.lineTo(qt({x0 - 8, ly}));
        line.lineTo(qt({x0 + W + 8, ly}));
        line.lineTo(qt({x0 + W + 8, ly - 6}));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Palette::paper(), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(line);
        p.setPen(QPen(Palette::ink(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(line);
        // Dashed outlines of the free slots.
        QColor fill = Palette::paper(), stroke = Palette::ink();
        if (opaque) {
            stroke = over(stroke, 0.45, Palette::paper());
        } else {
            fill.setAlphaF(0.35f);
            stroke.setAlphaF(0.45f);
        }
        QPen pen(stroke, 1.5);
        pen.setDashPattern({4 / 1.5, 4 / 1.5});
        for (std::size_t i = 0; i < b.slots.size(); ++i) {
            if (i >= b.outlineShown().size() || !b.outlineShown()[i])
                continue;
            p.setPen(pen);
            p.setBrush(fill);
            p.drawRoundedRect(place(b, b.slots[i]), radius(b), radius(b));
        }
        for (std::size_t i = 0; i < b.looks().size(); ++i) {
            const LetterBoard::TileLook& look = b.looks()[i];
            if (!look.hidden)
                paintTile(p, place(b, b.drawnCentre(int(i))), b.names[qsizetype(i)], look.highlighted);
        }
    }

    std::weak_ptr<LetterBoard*> m_board;
    Platform::PaintedCut m_cut{*this};
};

// The carried tile; without a compositor its window is cut to the tile (its faint shadow drops).
class CarriedView final : public QWidget {
public:
    explicit CarriedView(std::weak_ptr<LetterBoard*> board, int tile)
        : m_board(std::move(board))
        , m_tile(tile) {
        setAttribute(Qt::WA_TranslucentBackground);
        makePanel(*this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto board = m_board.lock();
        if (!board || !*board)
            return;
        const LetterBoard& b = **board;
        if (m_tile < 0 || m_tile >= b.names.size())
            return;
        m_cut.paint([&](QPainter& p) {
            p.translate(width() / 2.0, height() / 2.0);
            p.rotate(-b.carriedAngle() * 180 / M_PI); // counter-clockwise on the desk
            const QSizeF t = b.tile;
            paintTile(p, QRectF(-t.width() / 2, -t.height() / 2, t.width(), t.height()), b.names[m_tile],
                      true);
        });
    }

private:
    std::weak_ptr<LetterBoard*> m_board;
    int m_tile;
    Platform::PaintedCut m_cut{*this};
};

} // namespace

LetterBoard::LetterBoard(const Desk& desk, Platform::Clock& clock)
    : m_desk(desk)
    , m_clock(clock)
    , m_self(std::make_shared<LetterBoard*>(this)) {}

LetterBoard::~LetterBoard() {
    *m_self = nullptr;
    hide();
}

void LetterBoard::show(const QString& letters, const DeskScreen& screen, QWidget* stage, double y, double ppu,
                       const QRectF& keepClear) {
    hide();
    const double th = std::clamp(rounded(ppu * 0.46), 24.0, 72.0);
    tile = {rounded(th * 0.86), th};
    gap = rounded(th * 0.18);
    names = Platform::Characters::split(letters);
    const int n = int(names.size());
    const double W = (n + 2) * tile.width() + (n + 1) * gap;

    // The shelf panel spans its screen's width at the bottom of its visible area; never the whole
    // screen, which a window manager takes for a full-screen window and keeps above the character.
    m_shelfFrame =
        QRectF(screen.frame.x(), screen.visibleFrame.y(), screen.frame.width(),
               std::min({screen.visibleFrame.height(), kMaxShelfHeight, screen.frame.height() - 1}));
    const QRectF R = m_shelfFrame;
    // Beside the character: to its right when it stands in the screen's left half, else to its left;
    // 24 points from the screen's edges, the right edge winning when both cannot be kept.
    const QRectF stageFrame = stage ? m_desk.fromQt(QRectF(stage->geometry())) : QRectF();
    const double c = stageFrame.center().x();
    double start = screen.frame.center().x() > c ? c + 1.6 * ppu : c - 1.6 * ppu - W;
    start = std::max(start, screen.frame.left() + 24);
    start = std::min(screen.frame.right() - 24 - W, start);
    const auto covers = [&](double s) {
        return keepClear.isValid() && QRectF(s, y - th / 2, W, th).intersects(keepClear);
    };
    if (covers(start)) {
        const double before = keepClear.left() - gap - W, after = keepClear.right() + gap;
        const bool leftOfCharacter = start + W / 2 < c;
        for (const double s : {leftOfCharacter ? before : after, leftOfCharacter ? after : before})
            if (s >= screen.frame.left() + 24 && s + W <= screen.frame.right() - 24 && !covers(s)) {
                start = s;
                break;
            }
    }
    m_x0 = start - R.x();
    m_width = W;
    const double b = y - R.y();
    m_lineY = b - th / 2 - 5;
    for (int j = 0; j < n + 2; ++j)
        slots.push_back({m_x0 + tile.width() / 2 + j * (tile.width() + gap), b});
    for (int k = 0; k < n; ++k) {
        slotOf.push_back(k + 1);
        m_looks.push_back({slots[std::size_t(k + 1)], false, false});
    }

    auto* view = new LetterView(m_self);
    view->setObjectName(QStringLiteral("letterShelf"));
    view->setGeometry(m_desk.toQt(R).toRect());
    m_panel = view;
    m_stage = stage;
    m_passesClicks = true;
    refreshOutlines();
    view->show();
    Platform::FloatingPanel::applyNativeHints(*view);
    if (stage)
        stage->raise(); // the character stands in front of its shelf
    m_watch =
        m_clock.callEvery(Platform::seconds(1.0 / 30), nullptr, [self = std::weak_ptr<LetterBoard*>(m_self)] {
            if (const auto b = self.lock(); b && *b)
                (*b)->watchTick();
        });
}

void LetterBoard::hide() {
    m_watch.cancel();
    m_slideTicker.cancel();
    m_slide.reset();
    delete m_carriedPanel.data();
    delete m_panel.data();
    names.clear();
    slotOf.clear();
    slots.clear();
    m_looks.clear();
    m_outlineShown.clear();
}

std::optional<int> LetterBoard::indexOfLetter(const QString& letter) const {
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == letter && slotOf[std::size_t(i)])
            return i;
    return std::nullopt;
}

std::optional<QPointF> LetterBoard::tilePosition(int t) const {
    if (!isOut() || t < 0 || t >= names.size() || !slotOf[std::size_t(t)])
        return std::nullopt;
    return origin() + slots[std::size_t(*slotOf[std::size_t(t)])];
}

bool LetterBoard::isSlotFree(int s) const {
    if (s < 0 || std::size_t(s) >= slots.size())
        return false;
    return std::none_of(slotOf.begin(), slotOf.end(), [s](const std::optional<int>& o) { return o == s; });
}

QPointF LetterBoard::slotPosition(int s) const {
    if (!isOut() || s < 0 || std::size_t(s) >= slots.size())
        return {};
    return origin() + slots[std::size_t(s)];
}

void LetterBoard::setHighlight(int t, bool on) {
    if (t < 0 || std::size_t(t) >= m_looks.size())
        return;
    m_looks[std::size_t(t)].highlighted = on;
    repaint();
}

void LetterBoard::liftTile(int t) {
    if (!isOut() || t < 0 || t >= names.size() || !slotOf[std::size_t(t)])
        return;
    const int s = *slotOf[std::size_t(t)];
    slotOf[std::size_t(t)].reset();
    m_looks[std::size_t(t)].hidden = true;
    delete m_carriedPanel.data();
    const double side = std::max(tile.width(), tile.height()) + 28;
    auto* carried = new CarriedView(m_self, t);
    carried->setObjectName(QStringLiteral("carriedLetter"));
    carriedAt = origin() + slots[std::size_t(s)];
    m_carriedAngle = 0;
    carried->setGeometry(
        m_desk.toQt(QRectF(carriedAt.x() - side / 2, carriedAt.y() - side / 2, side, side)).toRect());
    m_carriedPanel = carried;
    carried->show();
    Platform::FloatingPanel::applyNativeHints(*carried);
    carried->raise();
    refreshOutlines();
}

void LetterBoard::moveCarried(int t, QPointF to, double angle) {
    if (!m_carriedPanel || t < 0 || t >= names.size() || slotOf[std::size_t(t)])
        return;
    carriedAt += (to - carriedAt) * 0.45;
    m_carriedAngle = angle;
    const QSizeF size = m_carriedPanel->size();
    m_carriedPanel->move(m_desk
                             .toQt(QRectF(carriedAt.x() - size.width() / 2, carriedAt.y() - size.height() / 2,
                                          size.width(), size.height()))
                             .topLeft()
                             .toPoint());
    m_carriedPanel->update();
}

void LetterBoard::dropTile(int t, int s) {
    if (!isOut() || t < 0 || t >= names.size() || !isSlotFree(s))
        return;
    slotOf[std::size_t(t)] = s;
    delete m_carriedPanel.data();
    TileLook& look = m_looks[std::size_t(t)];
    look.hidden = false;
    look.highlighted = false;
    const QPointF from = carriedAt - origin();
    look.centre = slots[std::size_t(s)];
    m_slide.reset();
    m_slideTicker.cancel();
    if (!reducesMotion()) {
        m_slide = Slide{t, from, look.centre, m_clock.now(), kSlideSeconds};
        m_slideTicker = m_clock.callEvery(Platform::seconds(1.0 / 60), nullptr,
                                          [self = std::weak_ptr<LetterBoard*>(m_self)] {
                                              if (const auto b = self.lock(); b && *b)
                                                  (*b)->slideTick();
                                          });
    }
    refreshOutlines();
}

QPointF LetterBoard::drawnCentre(int t) const {
    if (t < 0 || std::size_t(t) >= m_looks.size())
        return {};
    if (m_slide && m_slide->tile == t) {
        const double f =
            std::clamp(Platform::toSeconds(m_clock.now() - m_slide->start) / m_slide->seconds, 0.0, 1.0);
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment({0.25, 0.46}, {0.45, 0.94}, {1, 1});
        return m_slide->from + (m_slide->to - m_slide->from) * curve.valueForProgress(f);
    }
    return m_looks[std::size_t(t)].centre;
}

std::optional<LetterBoard::Hit> LetterBoard::hitTest(QPointF p) const {
    if (!isOut())
        return std::nullopt;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const QPointF c = origin() + slots[i];
        if (std::abs(p.x() - c.x()) > tile.width() / 2 + kHitTolerance ||
            std::abs(p.y() - c.y()) > tile.height() / 2 + kHitTolerance)
            continue;
        for (std::size_t t = 0; t < slotOf.size(); ++t)
            if (slotOf[t] == int(i))
                return Hit{Hit::Kind::tile, int(t)};
        return Hit{Hit::Kind::slot, int(i)};
    }
    return std::nullopt;
}

void LetterBoard::watchTick() {
    if (!isOut())
        return;
    if (!m_desk.buttonsPressed() || m_passesClicks)
        setPassesClicks(!hitTest(m_desk.pointer()));
}

void LetterBoard::slideTick() {
    if (m_slide && Platform::toSeconds(m_clock.now() - m_slide->start) >= m_slide->seconds) {
        m_slide.reset();
        m_slideTicker.cancel();
    }
    repaint();
}

void LetterBoard::clicked(QPointF global) {
    const auto hit = hitTest(m_desk.fromQt(global));
    if (!hit)
        return;
    if (hit->kind == Hit::Kind::slot) {
        if (onSlot)
            onSlot(hit->index);
    } else if (onPick) {
        onPick(hit->index);
    }
}

void LetterBoard::refreshOutlines() {
    m_outlineShown.assign(slots.size(), true);
    for (const auto& s : slotOf)
        if (s && std::size_t(*s) < m_outlineShown.size())
            m_outlineShown[std::size_t(*s)] = false;
    repaint();
}

void LetterBoard::setPassesClicks(bool passes) {
    if (passes == m_passesClicks || !m_panel)
        return;
    m_passesClicks = passes;
    Platform::FloatingPanel::setClickThrough(*m_panel, passes);
}

bool LetterBoard::reducesMotion() const {
    return boolSetting(QStringLiteral("reduceMotion"), false) || m_desk.reducesMotion();
}

void LetterBoard::repaint() {
    if (m_panel)
        m_panel->update();
}
