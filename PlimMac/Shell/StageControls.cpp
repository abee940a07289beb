#include "PlimMac/Shell/StageControls.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/QuickStage.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Shared/Cast.h"
#include "PlimMac/Shell/CharacterStyle.h"
#include "PlimMac/Shell/ChatBook.h"
#include "PlimMac/Shell/NeighbourHooks.h"
#include "PlimMac/Shell/StagePanel.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <limits>
#include <mutex>

namespace {

const QString kHeight = QStringLiteral("height");

bool connectingOrLive(const AvatarSession& session) {
    const auto kind = session.phase()->kind;
    return kind == AvatarSession::Phase::Kind::connecting || kind == AvatarSession::Phase::Kind::live;
}

} // namespace

double savedStageHeight() {
    return Platform::Defaults::standard().doubleValue(kHeight).value_or(0);
}

StageControls::StageControls(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts)) {}

void StageControls::attach(StagePanel* panel, CharacterDriver* driver) {
    m_panel = panel;
    m_driver = driver;
}

void StageControls::applyCharacterSize(double height) {
    std::optional<double> visibleHeight;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        visibleHeight = screen->availableGeometry().height();
    const double kept = keptStageHeight(height, visibleHeight);
    Platform::Defaults::standard().setDouble(kHeight, kept);
    if (m_panel)
        m_panel->resizeStage(stageSizeForHeight(kept));
}

void StageControls::resizeStage(double factor) {
    const double height = savedStageHeight();
    applyCharacterSize(factor * (height > 0 ? height : kMediumHeight));
}

void StageControls::stepSmaller() {
    resizeStage(0.85);
}

void StageControls::stepLarger() {
    resizeStage(1.18);
}

void StageControls::moveToCorner() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !m_panel)
        return;
    const QRect visible = screen->availableGeometry();
    const CharacterHooks& character = m_parts.character;
    if (character.walkTo && character.showsWholeBody && character.showsWholeBody()) {
        character.walkTo(visible.right() + 1 - m_panel->width() / 2.0 - 12);
        return;
    }
    // Screen y grows downward here: the panel's bottom sits 8 points above the visible bottom.
    m_panel->move(visible.right() + 1 - m_panel->width() - 12, visible.bottom() + 1 - 8 - m_panel->height());
}

void StageControls::talk() {
    const bool typing = boolSetting(QStringLiteral("typeInstead"), false);
    if (typing && !m_parts.chat.isOpen())
        m_parts.book.showInChat();
    if (connectingOrLive(m_parts.session))
        return;
    m_parts.session.runOnItsOwn(m_parts.session.start(typing)); // its outcome shows in the transcript
}

void StageControls::hangUp() {
    m_parts.session.runOnItsOwn(m_parts.session.hangUp());
}

void StageControls::toggleMute() {
    AvatarSession& session = m_parts.session;
    if (session.phase()->kind == AvatarSession::Phase::Kind::live) {
        session.runOnItsOwn(session.setTyping(!session.typing().value()));
        return;
    }
    session.append(AvatarSession::Line::Who::computer(),
                   QStringLiteral("The microphone is only on during a call. Click the character to talk."));
}

void StageControls::exitTapped() {
    if (noCallOpen()) {
        if (m_parts.quit)
            m_parts.quit();
    } else {
        hangUp();
    }
}

bool StageControls::noCallOpen() const {
    return !connectingOrLive(m_parts.session);
}

void StageControls::switchCharacter(const QString& id) {
    m_parts.style.switchCharacter(id);
}

void StageControls::swipeCharacter(int step) {
    const QStringList ids = Cast::availableIDs();
    if (ids.size() < 2)
        return;
    const auto count = static_cast<int>(ids.size());
    const int at = std::max(static_cast<int>(ids.indexOf(savedCharacterID())), 0);
    switchCharacter(ids.at(((at + step) % count + count) % count));
}

void StageControls::toggleCloseUp() {
    if (!m_driver)
        return;
    CameraFit::Mode mode = CameraFit::Mode::compact;
    {
        const std::lock_guard guard(m_driver->lock);
        if (m_driver->fit)
            mode = m_driver->fit->mode();
    }
    m_driver->setFraming(mode == CameraFit::Mode::portrait ? CameraFit::Mode::compact
                                                           : CameraFit::Mode::portrait);
}

void StageControls::fitView() {
    if (!m_driver)
        return;
    m_driver->setFraming(CameraFit::Mode::compact);
    const std::lock_guard guard(m_driver->lock);
    if (m_driver->fit) {
        m_driver->fit->retarget = true;
        m_driver->fit->ready = false;
    }
}

void StageControls::resetView() {
    applyCharacterSize(kMediumHeight);
    fitView();
}

void StageControls::flipWholeBody() {
    const bool whole = !wholeBodySetting();
    Platform::Defaults::standard().setBool(QStringLiteral("wholeBody"), whole);
    if (m_parts.character.endErrand)
        m_parts.character.endErrand();
    if (m_driver && m_driver->fullBody != whole) {
        m_driver->fullBody = whole;
        m_driver->request(Character::Kind{savedCharacterID()}, true);
    }
}

bool StageControls::hitsCharacter(QPointF point) const {
    const auto* stage =
        m_panel ? qobject_cast<const Platform::Scene::QuickStage*>(m_panel->stage()) : nullptr;
    return stage && stage->hitTest(point).has_value();
}

std::optional<QRect> StageControls::bookRectOnScreen() const {
    QWidget* stage = m_panel ? m_panel->stage() : nullptr;
    if (!stage || !m_driver || stage->width() <= 0 || stage->height() <= 0)
        return std::nullopt;
    const Platform::Scene::Viewport viewport{static_cast<float>(stage->width()),
                                             static_cast<float>(stage->height())};
    float left = std::numeric_limits<float>::max(), top = left;
    float right = std::numeric_limits<float>::lowest(), bottom = right;
    {
        const std::lock_guard guard(m_driver->lock);
        const std::shared_ptr<Character> character = m_driver->current;
        if (!character || !character->cameraNode)
            return std::nullopt;
        for (const Platform::Scene::Float3 corner : character->bookOutline()) {
            const Platform::Scene::Float3 view = projectPoint(*character->cameraNode, corner, viewport);
            left = std::min(left, view.x);
            right = std::max(right, view.x);
            top = std::min(top, view.y);
            bottom = std::max(bottom, view.y);
        }
    }
    const QRectF area(QPointF(left, top), QPointF(right, bottom));
    return QRect(stage->mapToGlobal(area.topLeft().toPoint()), area.size().toSize());
}
