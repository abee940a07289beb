#include "PlimMac/Character/ScreenDesk.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Window/PointerButtons.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>

std::vector<DeskScreen> QtDesk::screens() const {
    std::vector<DeskScreen> out;
    QList<QScreen*> all = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        all.removeAll(primary);
        all.prepend(primary);
    }
    for (QScreen* s : all)
        out.push_back(
            {fromQt(QRectF(s->geometry())), fromQt(QRectF(s->availableGeometry())), s->devicePixelRatio()});
    return out;
}

QPointF QtDesk::pointer() const {
    return fromQt(QPointF(QCursor::pos()));
}

bool QtDesk::buttonsPressed() const {
    return Platform::PointerButtons::anyPressed();
}

bool QtDesk::reducesMotion() const {
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (m_motionReadAt < 0 || now - m_motionReadAt >= 1000) {
        m_motionReadAt = now;
        m_reducesMotion = Platform::Accessibility::reduceMotion();
    }
    return m_reducesMotion;
}

double QtDesk::flipBase() const {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? double(primary->geometry().y() + primary->geometry().height()) : 0;
}
