#include "PlimMac/Character/CharacterDriver.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Scene/QuickStage.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

namespace {

const QString kFraming = QStringLiteral("framing");
constexpr double kGateWait = 0.8;        // seconds an activity waits for the camera at most
constexpr float kSpeakingLevel = 0.012f; // a voice level above this counts as speaking
constexpr int kLivelyInterval = 16;      // milliseconds between frames while something lively happens
constexpr int kIdleInterval = 100;       // … and while the character only stands, breathes and sways
constexpr int kIdleLifeInterval = 33;    // … and while idle life moves: a blink, a whole body's glance
constexpr double kSoon =
    0.15; // seconds: a whole body's glance or shift this close is met at idle life's rate
constexpr double kBlink = 0.16;      // seconds a blink lasts
constexpr double kSpeechPause = 0.5; // seconds after the voice was last heard that still count as talk

float clamp01(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}

float smoothstep(float x) {
    return x * x * (3 - 2 * x);
}

CameraFit::Mode savedFraming() {
    return Platform::Defaults::standard().string(kFraming).value_or(QString()) == QLatin1String("portrait")
               ? CameraFit::Mode::portrait
               : CameraFit::Mode::compact;
}

} // namespace

CharacterDriver::CharacterDriver(std::shared_ptr<VoiceMeter> meter_, Character::Kind kind, bool fullBody_,
                                 QObject* parent)
    : QObject(parent)
    , fullBody(fullBody_)
    , meter(std::move(meter_))
    , current(std::make_shared<Character>(kind, QString(), fullBody_))
    , fit(std::make_unique<CameraFit>(*current, savedFraming()))
    , wantedTool(HandTools::saved())
    , m_requested(std::move(kind)) {
    current->setTool(wantedTool);
    m_builder = std::thread([this] { runBuilds(); });
}

CharacterDriver::~CharacterDriver() {
    if (m_stage)
        m_stage->onFrame = nullptr;
    {
        const std::lock_guard guard(m_buildLock);
        m_stopping = true;
    }
    m_buildWake.notify_all();
    m_builder.join();
}

void CharacterDriver::build(std::function<void()> job) {
    {
        const std::lock_guard guard(m_buildLock);
        m_builds.push_back(std::move(job));
    }
    m_buildWake.notify_one();
}

void CharacterDriver::runBuilds() {
    std::unique_lock guard(m_buildLock);
    for (;;) {
        m_buildWake.wait(guard, [this] { return m_stopping || !m_builds.empty(); });
        if (m_stopping)
            return;
        std::function<void()> job = std::move(m_builds.front());
        m_builds.pop_front();
        m_building = true;
        guard.unlock();
        job();
        job = nullptr;
        guard.lock();
        m_building = false;
        if (m_builds.empty())
            m_buildIdle.notify_all();
    }
}

void CharacterDriver::waitForBuilds() {
    std::unique_lock guard(m_buildLock);
    m_buildIdle.wait(guard, [this] { return m_builds.empty() && !m_building; });
}

void CharacterDriver::attach(Platform::Scene::QuickStage* stage) {
    m_stage = stage;
    m_attached = true;
    {
        const std::lock_guard guard(lock);
        stage->setScene(current->scene, current->cameraNode);
    }
    stage->onFrame = [this, stage](double time) {
        visibleMotion = stage->visibleMotion();
        const bool changed = renderFrame({float(stage->width()), float(stage->height())}, time);
        const std::lock_guard guard(lock);
        stage->setFrameInterval(m_frameInterval);
        return changed;
    };
}

bool CharacterDriver::renderFrame(Platform::Scene::Viewport viewport, double now) {
    float level = 0, brightness = 0;
    {
        const std::lock_guard guard(meter->lock);
        level = meter->level;
        brightness = meter->brightness;
    }
    float mouthLevel = 0;
    {
        const std::lock_guard guard(meter->lock);
        mouthLevel = meter->level;
    }
    const std::optional<LipSync::Mouth> mouth = meter->lipSync.mouth(mouthLevel);
    const bool speaking = (mouth && mouth->talking) || level > kSpeakingLevel;
    const std::lock_guard guard(lock);
    return update(speaking, mouth, now, level, brightness, viewport);
}

bool CharacterDriver::gate(bool wanted, std::optional<double>& asked, double now) const {
    if (!wanted) {
        asked.reset();
        return false;
    }
    if (!asked)
        asked = now;
    return fit->ready || now - *asked > kGateWait;
}

bool CharacterDriver::update(bool speaking, const std::optional<LipSync::Mouth>& mouth, double now,
                             float level, float brightness, Platform::Scene::Viewport viewport) {
    using Mood = CharacterAnimator::Mood;
    const float aspect = viewport.height > 0 ? viewport.width / viewport.height : 5.0f / 7.0f;
    bool changed = std::exchange(m_structureChanged, false);

    // 1. The mood shown: speaking while the voice is heard; a speaking mood without voice listens.
    const Mood mood =
        speaking ? Mood::speaking : (currentMood == Mood::speaking ? Mood::listening : currentMood);
    if (speaking)
        m_heardAt = now;

    // 2. A pending outfit goes on, unless it was built for a character that is no longer shown.
    if (outfitPending) {
        Character::Outfit outfit = std::move(*outfitPending);
        outfitPending.reset();
        const bool arm = outfit.arm != nullptr;
        const bool newIds = outfit.ids != current->worn;
        if (current->dress(std::move(outfit))) {
            if (arm && newIds)
                wristShowPending = true;
            wristWorn = arm;
            changed = true;
        }
    }

    // 3. What the camera must keep in view.
    CameraFit::Actions actions;
    actions.tool = wantedTool.has_value() || current->tool.has_value();
    actions.swap = swapPending || swapStarted.has_value();
    actions.scribble = scribblePending || scribbleStarted.has_value();
    actions.book = wantsBook || lastPose.book > 0;
    actions.wrist = wristWorn && (wristShowPending || animator.wristStart >= 0 ||
                                  (animator.nextWrist >= 0 && animator.nextWrist - now < 1));
    actions.working = working || lastPose.working > 0;
    fit->setActions(actions);

    // 4–6. The gates.
    const bool bookGate = wantsBook && (gate(true, bookAsked, now) || lastPose.book > 0);
    if (!wantsBook)
        bookAsked.reset();
    const bool workGate = working && (gate(true, workAsked, now) || lastPose.working > 0);
    if (!working)
        workAsked.reset();
    if (wristShowPending && wristWorn) {
        if (gate(true, wristAsked, now)) {
            animator.nextWrist = 0; // a glance starts as soon as the animator allows it
            wristShowPending = false;
            wristAsked.reset();
        }
    } else {
        wristAsked.reset();
    }

    // 7. The animator's pose.
    CharacterAnimator::Input input;
    if (mouth)
        input.mouth = CharacterAnimator::Mouth{mouth->open, mouth->wide};
    input.mood = mood;
    input.working = workGate;
    input.book = bookGate;
    input.wrist = wristWorn;
    input.level = level;
    input.brightness = brightness;
    Character::Pose pose = animator.step(input, now);
    bookOpen = pose.bookOpen;

    // 8. Tool swap: sink (0.2 s), exchange, wait for the camera (until 1 s after the start), rise (0.45 s).
    if (swapPending && gate(true, swapAsked, now)) {
        swapStarted = now;
        swapPending = false;
        riseStarted.reset();
        swapAsked.reset();
    }
    if (swapStarted) {
        const double g = now - *swapStarted;
        if (g < 0.2) {
            pose.toolIn = float(1 - g / 0.2);
            pose.toolSpin = float(9 * g);
        } else {
            if (current->tool != wantedTool) {
                current->setTool(wantedTool);
                changed = true;
            }
            if (!riseStarted && (g > 1 || fit->ready))
                riseStarted = now;
            if (!riseStarted) {
                pose.toolIn = 0;
                pose.toolSpin = -2.4f;
            } else {
                const double r = now - *riseStarted;
                pose.toolIn = float(std::min(r / 0.45, 1.0));
                pose.toolSpin = (1 - pose.toolIn) * -2.4f;
                if (r > 0.45) {
                    swapStarted.reset();
                    riseStarted.reset();
                }
            }
        }
    }

    // 9. Scribble: one stroke of 0.87 s.
    if (scribblePending && gate(true, scribbleAsked, now)) {
        scribbleStarted = now;
        scribblePending = false;
        scribbleAsked.reset();
    }
    if (scribbleStarted) {
        const double d = now - *scribbleStarted;
        if (d > 0.87)
            scribbleStarted.reset();
        else
            pose.scribble = float(d / 0.87);
    }

    // 10. Attention: a look toward a screen direction, eased in over 0.4 s and out over the last 0.5 s.
    if (attention) {
        if (!attention->started)
            attention->started = now;
        const double e = now - *attention->started;
        if (e > attention->seconds) {
            attention.reset();
        } else {
            const float K = smoothstep(std::min(float(e) / 0.4f, 1.0f)) *
                            smoothstep(clamp01(2 * float(attention->seconds - e)));
            const Float2 d = attention->direction;
            pose.nod += K * std::clamp(0.18f * d.y, -0.16f, 0.16f);
            pose.turn += K * std::clamp(0.34f * d.x, -0.32f, 0.32f);
            pose.bodyTurn += 0.08f * d.x * K;
            pose.look = {K * d.x + (1 - K) * pose.look.x, K * d.y + (1 - K) * pose.look.y};
        }
    }

    // 11. The whole body's motion.
    if (current->body) {
        BodyAnimator::Input in = bodyInput;
        in.speaking = speaking;
        in.mood = mood;
        in.book = pose.book;
        in.lift = current->body->lift;
        bodyInput.gesture.reset(); // a gesture request is used once
        pose.motion = bodyAnimator.step(in, now, *current->body);
        if (in.still)
            pose.tilt = pose.nod = pose.turn = 0;
    }

    // 12–16. Framing, the pose itself, the palm and the camera.
    const Float3 cameraBefore = current->cameraNode->position();
    fit->update(*current, pose);
    current->apply(pose);
    const bool posed = !(pose == lastPose);
    lastPose = pose;
    if (current->body)
        palm = current->stance->convertPosition(current->body->leftPalm, nullptr);
    else
        palm.reset();
    fit->follow(*current, aspect, now);
    const bool cameraMoved = !(current->cameraNode->position() == cameraBefore);
    const bool full = lively(pose, now) || cameraMoved;
    const bool idleLife = blinking(now) || (current->body && bodyAnimator.idleLifeMoves(now, kSoon));
    m_frameInterval = full ? kLivelyInterval : idleLife ? idleLifeInterval(now) : idleInterval(now);
    if (!changed && !posed && !cameraMoved)
        return false;

    // 17. Slow idle motion is drawn once it shows: while only the head, eyes, body and arms drift and no
    // part of the character has yet moved by `visibleMotion` since the frame on the screen, the step
    // waits (its pose is applied; a later frame shows it).
    if (!changed && !full && visibleMotion > 0 && viewport.height > 0 && onlyDrifted(pose, m_shownPose) &&
        m_shown.distance(*current->scene->root, *current->cameraNode, viewport) < visibleMotion)
        return false;
    m_shown.mark(*current->scene->root, *current->cameraNode, viewport);
    m_shownPose = pose;
    return true;
}

bool CharacterDriver::onlyDrifted(const Character::Pose& now, const Character::Pose& shown) {
    if (now.working > 0 || shown.working > 0) // the work screen's text scrolls with the clock
        return false;
    Character::Pose drifted = shown;
    drifted.look = now.look;
    drifted.tilt = now.tilt;
    drifted.nod = now.nod;
    drifted.turn = now.turn;
    drifted.swing = now.swing;
    drifted.bob = now.bob;
    drifted.bodyTurn = now.bodyTurn;
    drifted.bodyLean = now.bodyLean;
    drifted.clock = now.clock;
    drifted.motion = now.motion; // a whole body swaying or shifting its weight (lively motion is drawn)
    return drifted == now;
}

int CharacterDriver::idleInterval(double now) const {
    // The next step lands when a blink or watch glance is due, so it starts on time.
    double next = kIdleInterval / 1000.0;
    if (animator.nextBlink > now)
        next = std::min(next, animator.nextBlink - now);
    if (wristWorn && animator.nextWrist > now)
        next = std::min(next, animator.nextWrist - now);
    return std::clamp(int(std::ceil(next * 1000)), 1, kIdleInterval);
}

int CharacterDriver::idleLifeInterval(double now) const {
    // The step lands when a whole body's glance or weight shift turns, so it turns on time.
    double next = kIdleLifeInterval / 1000.0;
    if (current->body)
        if (const std::optional<double> turn = BodyAnimator::nextTurn(now, next))
            next = *turn - now;
    return std::clamp(int(std::ceil(next * 1000)), 1, kIdleLifeInterval);
}

bool CharacterDriver::blinking(double now) const {
    return animator.blinkStart >= 0 && now - animator.blinkStart < kBlink; // from its start at 0
}

bool CharacterDriver::lively(const Character::Pose& p, double now) const {
    // Wanted or not, a prop that is still coming or going moves.
    const auto moving = [](float value, bool wanted) { return wanted ? value < 0.995f : value > 0; };
    // A pause between words keeps the rate, so the next word's mouth is not a frame late.
    const bool talking = m_heardAt && now - *m_heardAt < kSpeechPause;
    return talking || (current->body && bodyAnimator.lively()) || bodyInput.walk > 0 ||
           currentMood != CharacterAnimator::Mood::idle || p.open > 0.01f || p.wave > 0 || p.wrist > 0 ||
           swapPending || swapStarted.has_value() || scribblePending || scribbleStarted.has_value() ||
           attention.has_value() || moving(p.book, wantsBook) || moving(p.bookOpen, wantsBook) || working ||
           p.working > 0 || outfitPending.has_value();
}

void CharacterDriver::request(const Character::Kind& kind, bool force) {
    if (kind == m_requested && !force)
        return;
    m_requested = kind;
    Platform::Scene::Color colour;
    {
        const std::lock_guard guard(lock);
        colour = aura;
    }
    const QStringList wear = wearFor ? wearFor(kind) : QStringList();
    const bool full = fullBody;
    build([this, kind, full, wear, colour] { prepareSwap(kind, full, wear, colour); });
}

void CharacterDriver::prepareSwap(const Character::Kind& kind, bool full, const QStringList& wear,
                                  Platform::Scene::Color colour) {
    auto character = std::make_shared<Character>(kind, QString(), full);
    std::optional<HandTool> tool;
    {
        const std::lock_guard guard(lock);
        tool = wantedTool;
    }
    character->setTool(tool);
    character->auraColor = colour;
    character->auraLight->color = colour;
    if (wear != character->worn)
        character->dress(character->wear(wear));
    {
        const std::lock_guard guard(m_buildLock);
        m_built.push_back(std::move(character));
    }
    // Only a wake-up crosses Qt's event queue; the character itself waits in `m_built`.
    QMetaObject::invokeMethod(this, "adoptBuilds", Qt::QueuedConnection);
}

void CharacterDriver::adoptBuilds() {
    std::vector<std::shared_ptr<Character>> built;
    {
        const std::lock_guard guard(m_buildLock);
        built.swap(m_built);
    }
    for (auto& character : built)
        finishSwap(std::move(character));
}

void CharacterDriver::finishSwap(std::shared_ptr<Character> character) {
    if (!(character->kind == m_requested))
        return; // a later request overtook this build
    if (m_attached) {
        if (!m_stage)
            return;
        m_stage->setScene(character->scene, character->cameraNode);
    }
    {
        const std::lock_guard guard(lock);
        install(std::move(character));
    }
    Q_EMIT installed();
}

void CharacterDriver::install(std::shared_ptr<Character> character) {
    current = std::move(character);
    fit = std::make_unique<CameraFit>(*current, fit->mode());
    animator = CharacterAnimator{};
    bodyAnimator = BodyAnimator{};
    wristWorn = !current->wristRoot->children().empty();
    if (outfitPending && outfitPending->fittedFor != current.get())
        outfitPending.reset(); // fitted for the character that was just replaced
    m_structureChanged = true;
}

void CharacterDriver::hold(HandTool tool) {
    const std::lock_guard guard(lock);
    if (wantedTool == tool && current->tool == tool)
        return;
    wantedTool = tool;
    swapPending = true;
}

void CharacterDriver::setAura(double red, double green, double blue) {
    const std::lock_guard guard(lock);
    aura = {float(red), float(green), float(blue), 1};
    current->auraColor = aura;
    current->auraLight->color = aura;
    m_structureChanged = true; // drawn with the next frame
}

void CharacterDriver::setWorn(const QStringList& ids) {
    std::shared_ptr<Character> noted;
    {
        const std::lock_guard guard(lock);
        wornIDs = ids;
        noted = current;
    }
    build([this, noted, ids] {
        Character::Outfit outfit = noted->wear(ids);
        const std::lock_guard guard(lock);
        if (current == noted && wornIDs == ids)
            outfitPending = std::move(outfit);
    });
}

void CharacterDriver::setFraming(CameraFit::Mode mode) {
    Platform::Defaults::standard().setString(kFraming, CameraFit::rawValue(mode));
    const std::lock_guard guard(lock);
    fit->setMode(mode);
}

void CharacterDriver::takeHighlighter() {
    const std::lock_guard guard(lock);
    takeHighlighterLocked();
}

void CharacterDriver::takeHighlighterLocked() {
    if (wantedTool != HandTool::highlighter) {
        wantedTool = HandTool::highlighter;
        swapPending = true;
    }
    scribblePending = true;
}

void CharacterDriver::pointAt(Float2 offset, int labelCharacters) {
    const std::lock_guard guard(lock);
    takeHighlighterLocked();
    const float length = std::sqrt(offset.x * offset.x + offset.y * offset.y);
    const float scale = std::max(length, 400.0f);
    attention = Attention{{offset.x / scale, offset.y / scale},
                          std::max(double(labelCharacters) / 15 + 1.5, 4.0) + 0.87,
                          std::nullopt};
}

void CharacterDriver::handOver() {
    const std::lock_guard guard(lock);
    attention = Attention{{-0.6f, 0.2f}, 5, std::nullopt};
}

std::pair<float, float> CharacterDriver::walkMetrics() const {
    if (current->body)
        return {current->body->walkSpeed, current->body->walkCycle};
    return {0.85f, 1.0f};
}
