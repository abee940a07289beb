#include "PlimMac/Shell/StatusIcon.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Paths/Paths.h"
#include "Platform/Window/SystemTray.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Computer/ComputerHands.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Shared/Cast.h"
#include "PlimMac/Shared/RingPath.h"
#include "PlimMac/Shell/MenuCard.h"
#include "PlimMac/Shell/MenuSwitches.h"
#include "PlimMac/Shell/NeighbourHooks.h"
#include "PlimMac/Shell/StageControls.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>
#include <mutex>

namespace {

bool altHeld() {
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

} // namespace

StatusIcon::StatusIcon(Parts parts, const StatusMenu::Actions& actions, MenuCard& card, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_actions(actions)
    , m_card(card) {}

StatusIcon::~StatusIcon() = default;

bool StatusIcon::draw(QPainter* painter, const QRectF& rect, const QColor& color) {
    if (!painter || !painter->isActive())
        return false;
    const QPointF centre = rect.center();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The ring's points run with y upward; the image's y grows downward, so draw it flipped.
    painter->drawPath(RingPath::make(0, true, centre.x(), centre.y(), 5.4));
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawEllipse(centre, 1.9, 1.9);
    painter->restore();
    return true;
}

QImage StatusIcon::image(const QColor& color, qreal devicePixelRatio) {
    const int side = qRound(18 * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(&painter, QRectF(0, 0, 18, 18), color);
    return image;
}

void StatusIcon::setDriver(CharacterDriver* driver) {
    m_driver = driver;
}

StatusMenu::State StatusIcon::menuState(bool developer) const {
    StatusMenu::State s;
    s.phase = m_parts.session.phase().value();
    s.chatOpen = m_parts.chat.isOpen();
    if (m_driver) {
        const std::lock_guard guard(m_driver->lock);
        s.wantedTool = m_driver->wantedTool;
        s.closeUp = m_driver->fit && m_driver->fit->mode() == CameraFit::Mode::portrait;
    }
    for (const QString& id : Cast::availableIDs()) {
        const std::optional<Cast::Member> member = Cast::member(id);
        s.cast.push_back({id, member ? member->title : Cast::defaultMembers().front().title});
    }
    const CharacterHooks& character = m_parts.character;
    s.character = savedCharacterID();
    s.height = savedStageHeight();
    s.wholeBodyShown = character.showsWholeBody && character.showsWholeBody();
    s.followsPointer = boolSetting(QStringLiteral("followPointer"), true);
    s.lettersOut = character.shelf && character.shelf().out;
    s.bodyRigAvailable = QFileInfo::exists(Platform::Paths::resource(s.character + QStringLiteral(".body")));
    s.wholeBodySetting = wholeBodySetting();
    s.computerSummary = m_parts.hands.summary();
    s.linkStatus = m_parts.link.statusText();
    s.developer = developer;
    s.enginePreference = ComputerHands::enginePreference();
    s.engineNow = m_parts.hands.pickEngine();
    s.claudeProblem =
        !Platform::Defaults::standard().string(QStringLiteral("claudeProblem")).value_or(QString()).isEmpty();
    s.typeInstead = MenuSwitches::value(QStringLiteral("typeInstead"));
    s.showText = MenuSwitches::value(QStringLiteral("showText"));
    s.voiceReplies = MenuSwitches::value(QStringLiteral("voiceReplies"));
    s.largerText = MenuSwitches::value(QStringLiteral("largerText"));
    s.reduceMotion = MenuSwitches::value(QStringLiteral("reduceMotion"));
    return s;
}

std::unique_ptr<QMenu> StatusIcon::buildMenu(bool developer) const {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("statusMenu"));
    StatusMenu::fill(*menu, menuState(developer), m_actions);
    return menu;
}

void StatusIcon::show() {
    if (m_item)
        return;
    m_item = std::make_unique<QSystemTrayIcon>();
    // A template image: one colour, the tray's own choice when it says, else the palette's text colour.
    const QColor glyph = Platform::SystemTray::foregroundColor().value_or(
        QGuiApplication::palette().color(QPalette::WindowText));
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image(glyph, 1.0)));
    icon.addPixmap(QPixmap::fromImage(image(glyph, 2.0)));
    m_item->setIcon(icon);
    m_item->setToolTip(QStringLiteral("Tavrin"));
    // The classic menu of a right click is built anew each time it opens.
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("statusMenu"));
    QMenu* menu = m_menu.get();
    connect(menu, &QMenu::aboutToShow, this,
            [this, menu] { StatusMenu::fill(*menu, menuState(altHeld()), m_actions); });
    StatusMenu::fill(*menu, menuState(false), m_actions);
    m_item->setContextMenu(menu);
    connect(m_item.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            clicked(altHeld());
    });
    m_item->show();
}

void StatusIcon::clicked(bool alt) {
    if (!m_item)
        return;
    if (alt) {
        m_menu->popup(m_item->geometry().center());
        return;
    }
    m_card.toggleFromStatusIcon(m_item->geometry());
}
