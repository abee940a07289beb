/*
 * Moves a character's panel about the desktop from one repeating timer and tells the body how to
 * walk, look and hold its hand. setGoal(), setDragging() and the letter errands store what is
 * wanted and wake the timer; tick() then works out speed, heading and position and passes them on.
 * m_goal, m_wanted and m_arrived describe one walk and have to change together. An errand chains a
 * walk, its arrival callback and a timed reach. The timer does not run until start().
 */
#include "PlimMac/Character/BodyLife.h"

#include "Platform/Text/Characters.h"
#include "PlimMac/Call/UserSettings.h"

#include <QLineF>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kTick = 1.0 / 60;
constexpr double kRestingTick = 0.1;   // while the body stands settled and only watches the pointer
constexpr double kPointerFollowed = 5; // seconds the head follows the pointer after it moved
constexpr double kReachSeconds = 0.62;

// Gives the share of a remaining difference to cover in dt, so that the pace does not depend on
// the tick rate: two short steps leave as much as one long one. With dt 1/60 and tau 0.09 it is
// about 0.17.
double ease(double dt, double tau) {
    return 1 - std::exp(-dt / tau);
}

} // namespace

BodyLife::BodyLife(Stage& stage, Body& body, const Desk& desk, Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_stage(stage)
    , m_body(body)
    , m_desk(desk)
    , m_clock(clock)
    , m_letters(desk, clock) {
    m_last = now();
    m_pointerAt = desk.pointer();
    m_pointerMoved = m_pointerRested = m_last;
    m_letters.onPick = [this](int tile) { pickUpLetter(tile); };
    m_letters.onSlot = [this](int slot) { placeLetter(slot); };
}

BodyLife::~BodyLife() {
    // The wait's callback holds its own share of the errand, so letting go of m_errand need not
    // destroy the wait; it is cancelled here, before `this` goes.
    if (m_errand)
        m_errand->wait.cancel();
}

double BodyLife::now() const {
    return Platform::toSeconds(m_clock.now().time_since_epoch());
}

bool BodyLife::followsPointer() {
    return boolSetting(QStringLiteral("followPointer"), true);
}

bool BodyLife::reducesMotion() const {
    return boolSetting(QStringLiteral("reduceMotion"), false) || m_desk.reducesMotion();
}

void BodyLife::start() {
    if (m_started)
        return;
    m_started = true;
    m_last = now();
    tickEvery(kTick);
}

void BodyLife::wake() {
    if (m_started)
        tickEvery(kTick);
}

void BodyLife::characterChanged() {
    if (m_letters.isOut())
        endErrand();
    wake();
}

void BodyLife::tickEvery(double seconds) {
    // tick() ends by calling this, so an unchanged rate must leave the running timer alone rather
    // than start it over.
    if (seconds == m_interval)
        return;
    m_timer.cancel();
    m_interval = seconds;
    if (seconds > 0)
        m_timer = m_clock.callEvery(Platform::seconds(seconds), this, [this] { tick(); });
}

std::pair<double, double> BodyLife::centerRange() const {
    const double half = m_stage.frame().width() / 2;
    const std::vector<DeskScreen> screens = m_desk.screens();
    double left = 0, right = 1440;
    if (!screens.empty()) {
        left = std::numeric_limits<double>::max();
        right = -std::numeric_limits<double>::max();
        for (const DeskScreen& s : screens) {
            left = std::min(left, s.frame.left());
            right = std::max(right, s.frame.right());
        }
    }
    const double low = left + half;
    // A panel wider than the screens would put the upper end below the lower one, which std::clamp
    // does not allow. On a screen from 0 to 1440, a panel 200 wide gets 100…1340, one 1600 wide
    // 800…800.
    return {low, std::max(right - half, low)};
}

double BodyLife::floorY(double x) const {
    const std::vector<DeskScreen> screens = m_desk.screens();
    if (screens.empty())
        return 4;
    const DeskScreen* under = nullptr;
    for (const DeskScreen& s : screens)
        if (s.frame.left() <= x && x < s.frame.right()) {
            under = &s;
            break;
        }
    if (!under) {
        for (const DeskScreen& s : screens)
            if (!under || std::abs(s.frame.center().x() - x) < std::abs(under->frame.center().x() - x))
                under = &s;
    }
    return under->visibleFrame.y() + 4;
}

double BodyLife::pointsPerUnit() const {
    const QPointF a = m_stage.screenPoint({0, 1, 0}), b = m_stage.screenPoint({1, 1, 0});
    return std::max(std::abs(b.x() - a.x()), 20.0);
}

BodyLife::ReachPlan BodyLife::reachPlan(QPointF target) const {
    const double ppu = pointsPerUnit();
    const QPointF feet = m_stage.screenPoint({0, 0, 0});
    // With 120 points per unit, feet at y 100 and a target at (900, 280), `up` is 180 / 120 ×
    // 0.985, about 1.48, and the panel's middle stands at 900 − 67.2 = 832.8.
    const float up = std::clamp(float((target.y() - feet.y()) / ppu * 0.985), 0.6f, 3.2f);
    return {target.x() - 0.56 * ppu, {0.56f, up, 0.26f}};
}

void BodyLife::finish(bool arrived) {
    // The list is emptied before any callback runs, because a callback may call setGoal(), which
    // comes back here and then adds to m_arrived.
    const auto waiting = std::exchange(m_arrived, {});
    for (const auto& then : waiting)
        then(arrived);
}

double BodyLife::clearOfSpans(double from, double goal, std::vector<std::pair<double, double>> blocked) {
    std::sort(blocked.begin(), blocked.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& span : blocked) {
        if (span.first >= span.second)
            continue;
        if (!merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    // Window positions are whole points: a middle within 2 points of an edge stands at it.
    constexpr double kEdge = 2;
    for (const auto& [lo, hi] : merged)
        if (lo < goal && goal < hi) {
            if (from <= lo + kEdge)
                goal = lo;
            else if (from >= hi - kEdge)
                goal = hi;
            else
                goal = goal - lo < hi - goal ? lo : hi;
        }
    // Walking right the goal only shrinks here, walking left it only grows, so it ends at the
    // first span on the way. From 100 toward 450 with 200…300 and 400…500 blocked, the loop above
    // gives 400 and this one 200.
    for (const auto& [lo, hi] : merged) {
        if (goal > from && from <= lo + kEdge && lo < goal)
            goal = lo;
        else if (goal < from && from >= hi - kEdge && hi > goal)
            goal = hi;
    }
    return goal;
}

double BodyLife::clearOfCards(double wanted) const {
    if (!openCards)
        return wanted;
    const QRectF frame = m_stage.frame();
    const double half = frame.width() / 2;
    const double top = floorY(frame.center().x()) + frame.height();
    std::vector<std::pair<double, double>> blocked;
    // The spans are for the panel's middle, so each card is widened by half a panel: with a panel
    // 200 wide, a card from 500 to 800 blocks 400…900. A card that starts at or above the panel's
    // top leaves room below it.
    for (const QRectF& card : openCards())
        if (card.isValid() && card.y() < top)
            blocked.emplace_back(card.left() - half, card.right() + half);
    const auto [low, high] = centerRange();
    return std::clamp(clearOfSpans(frame.center().x(), wanted, std::move(blocked)), low, high);
}

void BodyLife::setGoal(double x, std::function<void(bool)> then) {
    finish(false);
    const auto [low, high] = centerRange();
    // Clamped before it is kept, so a goal beyond the screens can still complete with true at
    // their end: arrival compares the place reached with m_wanted, and an open card in the way
    // makes them differ.
    m_wanted = std::clamp(x, low, high);
    m_goal = clearOfCards(*m_wanted);
    if (then)
        m_arrived.push_back(std::move(then));
    wake();
}

void BodyLife::comeToPointer() {
    const double m = m_desk.pointer().x();
    const QRectF frame = m_stage.frame();
    const double offset = frame.width() / 2 + 30;
    setGoal(m >= frame.center().x() ? m - offset : m + offset);
}

void BodyLife::setDragging(bool dragging) {
    m_dragging = dragging;
    wake();
    if (dragging) {
        // The callbacks are taken out first and called last, so a goal that one of them sets is
        // not wiped out by the resets; it waits until the drag ends.
        const auto waiting = std::exchange(m_arrived, {});
        m_goal.reset();
        m_wanted.reset();
        m_speed = 0;
        for (const auto& then : waiting)
            then(false);
    }
    // Where the pointer is when a drag starts or ends counts as already followed, so letting go
    // does not set off a walk toward it.
    m_followedTo = m_desk.pointer();
}

void BodyLife::tick() {
    // 1. The step time.
    const double t = now();
    const double elapsed = t - m_last;
    m_last = t;
    const double dt = elapsed >= 0.001 ? std::min(elapsed, 0.05) : 0.001;

    // 2. Only a whole body walks.
    const std::optional<Body::Metrics> body = m_body.metrics();
    if (!body) {
        if (m_letters.isOut())
            endErrand();
        if (m_started)
            tickEvery(0); // until wake()
        return;
    }
    // 3.
    const bool still = reducesMotion();
    m_body.setStill(still);

    // 4. A pointer move counts when it goes beyond 2 points.
    const QPointF m = m_desk.pointer();
    if (QLineF(m, m_pointerAt).length() > 2) {
        m_pointerAt = m;
        m_pointerMoved = m_pointerRested = t;
    }

    // 5–6. Looking at the pointer while it moved in the last 5 s.
    const QPointF head = m_stage.screenPoint({0, body->lift + 1.6f, 0.1f});
    if (t - m_pointerMoved < kPointerFollowed) {
        const auto axis = [](double d) { return float(std::clamp(d / 500, -1.0, 1.0)); };
        m_body.setPointer(Float2{axis(m.x() - head.x()), axis(m.y() - head.y())});
    } else {
        m_body.setPointer(std::nullopt);
    }

    // 7. Following: the pointer came to rest for 0.9 s, within 3 s of its last move, far to one side;
    // each resting place starts at most one follow. "Within 3 s" counts from the tick before: on a busy
    // machine a tick can come seconds late, and a rest that began shortly before it still counts.
    QRectF frame = m_stage.frame();
    // t − elapsed is the time of the tick before. If the pointer moved at 10 s and the next tick
    // comes at 15 s, the rest has lasted 5 s, yet 10 − 10 is under 3 and it counts. A panel 200
    // wide needs 340 points of distance, one 400 wide 520.
    if (followsPointer() && !m_dragging && !m_errand && !m_goal && !m_carried && !m_desk.buttonsPressed() &&
        t - m_pointerRested > 0.9 && (t - elapsed) - m_pointerMoved < 3 &&
        std::abs(m.x() - frame.center().x()) > std::max(340.0, 1.3 * frame.width())) {
        if (!m_followedTo || QLineF(*m_followedTo, m).length() > 40) {
            // Remembered before the walk, so a follow cut short by a card or a drag is not begun
            // again while the pointer rests within 40 points of that place.
            m_followedTo = m;
            comeToPointer();
        }
    }

    // 8.
    const double ppu = pointsPerUnit();
    const double maxSpeed = double(body->walkSpeed) * ppu;

    // 9. The frame's origin, or the exact one kept from the last tick when the window system only
    // rounded it to whole points (a larger difference means someone else moved the panel). Without
    // the exact y, gravity's last steps, each smaller than the rounding, would leave the panel hanging
    // a point or two above the floor.
    frame = m_stage.frame();
    double x = frame.x();
    double frameY = frame.y();
    if (m_exact && std::abs(m_exact->x() - x) < 1.5 && std::abs(m_exact->y() - frameY) < 1.5 && !m_dragging) {
        x = m_exact->x();
        frameY = m_exact->y();
    }
    const double w = frame.width();

    // 10. Motion, toward the goal the open cards leave.
    if (m_goal && m_wanted && !m_dragging)
        m_goal = clearOfCards(*m_wanted);
    bool settle = true;
    if (m_dragging) {
        m_speed = 0;
        settle = false;
    } else if (!m_goal) {
        m_speed = 0;
        m_heading += float(ease(dt, 0.14)) * (0 - m_heading);
        // Easing comes ever closer to 0 but need not reach it, and step 14 asks for exactly 0
        // before it slows the tick. From 1.2 the heading takes about 0.9 s to get here.
        if (std::abs(m_heading) < 0.002f)
            m_heading = 0;
    } else if (still) {
        // A jump: vanish, stand at the goal and fade in.
        const double g = *m_goal;
        // Worked out before the resets, which have to come before finish(): a callback may set the
        // next goal, and that one must survive.
        const bool whole = m_wanted == g;
        m_goal.reset();
        m_wanted.reset();
        m_speed = 0;
        m_stage.setAlpha(0);
        m_stage.setOrigin({g - w / 2, floorY(g)});
        m_stage.fadeIn(0.15);
        finish(whole);
        x = g - w / 2;
        frameY = floorY(g);
        settle = !m_dragging && !m_goal;
    } else {
        x = walkStep(x, dt, w, maxSpeed, ppu, *body);
        settle = !m_dragging;
    }

    // 11. Settling: gravity toward the floor and the screens' span.
    double y = frameY;
    bool moved = false;
    if (settle) {
        // Taken under the new middle, so a walk onto a screen with another floor lets the panel
        // glide to it. From 30 points up, the first tick at 60 a second covers about 5.
        const double fy = floorY(x + w / 2);
        y = frameY + ease(dt, 0.09) * (fy - frameY);
        if (std::abs(y - fy) <= 0.3)
            y = fy;
        const auto [low, high] = centerRange();
        x = std::max(x, low - w / 2);
        x = std::min(x, high - w / 2);
        const QRectF shown = m_stage.frame();
        if (x != shown.x() || y != shown.y()) {
            m_stage.setOrigin({x, y});
            moved = true;
        }
    }

    // 12. Outputs.
    if (m_dragging)
        m_exact.reset();
    else
        m_exact = QPointF(x, y);
    const float walk =
        maxSpeed < 1 ? float(std::abs(m_speed)) : float(std::min(std::abs(m_speed) / maxSpeed, 1.0));
    m_body.setWalk(walk, m_stride, m_heading);

    // 13. The carried tile follows the hand.
    if (m_carried) {
        if (const std::optional<Float3> palm = m_body.palm()) {
            const QPointF hand = m_stage.screenPoint(*palm);
            const double sway = std::abs(m_speed) > 5 ? 0.02 * std::sin(5.2 * t) : 0;
            m_letters.moveCarried(*m_carried, {hand.x(), hand.y() + 0.32 * m_letters.tile.height()},
                                  double(m_heading) * -0.12 + sway);
        }
    }

    // 14. A body standing settled, neither walking, turning, carrying nor following the pointer with its
    // head, only watches for the pointer to move: a slower tick does.
    const bool resting = settle && !moved && !m_goal && m_speed == 0 && m_heading == 0 && !m_carried &&
                         !m_errand && t - m_pointerMoved >= kPointerFollowed;
    if (m_started)
        tickEvery(resting ? kRestingTick : kTick);
}

double BodyLife::walkStep(double x, double dt, double w, double maxSpeed, double ppu,
                          const Body::Metrics& m) {
    const double g = *m_goal;
    const double c = x + w / 2;
    const double d = g - c;
    const double dir = d < 0 ? -1 : 1;
    const double a = std::abs(d);
    // The body turns before it walks: full speed once it is turned 0.9 toward the goal.
    const double cap = a < 16 ? 70 : maxSpeed * std::clamp(double(m_heading) * dir / 0.9, 0.0, 1.0);
    const double acceleration = maxSpeed / 0.4;
    // Braking curve: v² = 2 × 0.6 × acceleration × distance, so slowing down asks for 0.6 of what
    // the next line allows. At 102 points a second the acceleration is 255, and braking starts
    // about 34 points before the goal.
    const double desired = std::min(std::sqrt(1.2 * acceleration * a), cap) * dir;
    m_speed += std::clamp(desired - m_speed, -acceleration * dt, acceleration * dt);
    const double step = m_speed * dt;
    // Either the step would reach the goal, or the body is close and slow enough to stop. A goal
    // at the present place arrives on the first step, as the distance is 0.
    const bool arrived = std::abs(step) >= a || (a < 1.5 && std::abs(m_speed) < 40);
    double move = step;
    const bool whole = m_wanted == g;
    if (arrived) {
        m_speed = 0;
        m_goal.reset();
        m_wanted.reset();
        move = d;
    }
    const float target = arrived || a < 16 ? 0.0f : float(dir * 1.2);
    // Points covered by one walk cycle, for example 120 × 0.85 × 1 = 102, so walking 51 points
    // adds 0.5 to the stride and the feet keep pace with the ground. The stride wraps at 1.
    const double cycle = ppu * double(m.walkSpeed) * double(m.walkCycle);
    if (cycle > 0) {
        const double s = double(m_stride) + std::abs(move) / cycle;
        m_stride = float(s - std::floor(s));
    }
    m_heading += float(ease(dt, 0.11)) * (target - m_heading);
    x += move;
    // Last, because a callback may set a new goal or start a drag, and the walk's state has to be
    // complete by then.
    if (arrived)
        finish(whole);
    return x;
}

void BodyLife::showLetters(const QString& text) {
    QString cleaned;
    for (const QChar c : text.toUpper())
        if (!c.isSpace())
            cleaned += c;
    // Cut after upper-casing, which can lengthen a text: "ß" becomes "SS".
    cleaned = Platform::Characters::first(cleaned, 9);
    const std::optional<Body::Metrics> body = m_body.metrics();
    if (!body || cleaned.isEmpty())
        return;
    // The walk itself is not cancelled: the body goes on to the goal, and the old errand's
    // callback sees the flag and does nothing.
    if (m_errand) {
        m_errand->cancelled = true;
        m_errand->wait.cancel();
    }
    m_errand.reset();
    m_carried.reset();
    m_body.setHand(Body::Hand::rest);
    const double y = m_stage.screenPoint({0, body->lift + 0.74f, 0.2f}).y();
    const QPointF middle = m_stage.frame().center();
    const std::vector<DeskScreen> screens = m_desk.screens();
    if (screens.empty())
        return;
    const DeskScreen* screen = &screens.front(); // the primary screen when none holds the panel
    for (const DeskScreen& s : screens)
        if (s.frame.contains(middle)) {
            screen = &s;
            break;
        }
    m_letters.show(cleaned, *screen, m_stage.window(), y, pointsPerUnit(),
                   tilesKeepClear ? tilesKeepClear() : QRectF());
}

void BodyLife::pickUpLetter(int tile) {
    if (!m_body.metrics() || !m_letters.isOut() || m_errand || m_carried)
        return;
    const std::optional<QPointF> at = m_letters.tilePosition(tile);
    if (!at)
        return;
    m_letters.setHighlight(tile, true);
    // Each errand is an object of its own, shared with its callbacks, so a late callback reads the
    // flag of its own errand and not of the one that replaced it.
    auto errand = std::make_shared<Errand>();
    m_errand = errand;
    const ReachPlan plan = reachPlan(*at);
    setGoal(plan.standX, [this, errand, tile, plan](bool arrived) {
        if (errand->cancelled)
            return;
        if (!arrived) {
            m_letters.setHighlight(tile, false);
            finishErrand(errand);
            return;
        }
        reachThen(errand, plan.target, [this, errand, tile] {
            m_letters.liftTile(tile);
            m_carried = tile;
            m_body.setHand(Body::Hand::carry);
            finishErrand(errand);
        });
    });
}

void BodyLife::placeLetter(int slot) {
    if (!m_body.metrics() || !m_letters.isOut() || m_errand || !m_carried || !m_letters.isSlotFree(slot))
        return;
    const int tile = *m_carried;
    auto errand = std::make_shared<Errand>();
    m_errand = errand;
    const ReachPlan plan = reachPlan(m_letters.slotPosition(slot));
    setGoal(plan.standX, [this, errand, tile, slot, plan](bool arrived) {
        if (errand->cancelled)
            return;
        if (!arrived) {
            finishErrand(errand); // the tile stays in the hand
            return;
        }
        reachThen(errand, plan.target, [this, errand, tile, slot] {
            m_carried.reset();
            m_letters.dropTile(tile, slot);
            m_body.setHand(Body::Hand::rest);
            finishErrand(errand);
        });
    });
}

void BodyLife::reachThen(const std::shared_ptr<Errand>& errand, Float3 target, std::function<void()> then) {
    m_body.setHand(Body::Hand::reach, target);
    wake();
    errand->wait =
        m_clock.callAfter(Platform::seconds(kReachSeconds), this, [errand, then = std::move(then)] {
            if (!errand->cancelled)
                then();
        });
}

void BodyLife::finishErrand(const std::shared_ptr<Errand>& errand) {
    // An errand that was ended or replaced meanwhile leaves the current one alone.
    if (m_errand == errand)
        m_errand.reset();
}

void BodyLife::endErrand() {
    if (m_errand) {
        m_errand->cancelled = true;
        m_errand->wait.cancel();
    }
    m_errand.reset();
    m_carried.reset();
    m_body.setHand(Body::Hand::rest);
    m_letters.hide();
}
