#pragma once
// Looking at a card on the X server from a test: its QML items, and pictures of it.
// Threads: main thread.

#include "testing/Waits.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTest>
#include <algorithm>

namespace tavrin::testing {

// The first item named `name` at or below `under` (depth first); null when there is none. The items a
// Repeater makes are only in the visual tree (not among their parent's QObject children), so the search
// walks that tree.
inline QQuickItem* findItem(QQuickItem* under, const QString& name) {
    if (!under || under->objectName() == name)
        return under;
    for (QQuickItem* child : under->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// Waits until `view` has drawn a frame after this call: its items are laid out (polished) as drawn then.
// False when none came within `milliseconds` (stretched, testing/Waits.h).
inline bool waitForFrame(QQuickWidget* view, int milliseconds = 5000) {
    QQuickWindow* window = view ? view->quickWindow() : nullptr;
    if (!window)
        return false;
    int frames = 0;
    const QMetaObject::Connection counting =
        QObject::connect(window, &QQuickWindow::afterRendering, view, [&frames] { ++frames; });
    window->update();
    const bool drawn = waitUntil([&frames] { return frames > 0; }, milliseconds);
    QObject::disconnect(counting);
    return drawn;
}

// Clicks the middle of the item named `name` in a card's view, scrolling a card taller than its panel
// ("cardScroll") to bring the item into view first, and delivers what the click posted (a card performs
// a press once it is over). False when there is no such item or the scrolled card was not drawn.
inline bool clickItem(QQuickWidget* view, const QString& name) {
    QQuickItem* root = view ? view->rootObject() : nullptr;
    QQuickItem* target = findItem(root, name);
    if (!target || !target->isVisible())
        return false;
    if (QQuickItem* scroll = findItem(root, QStringLiteral("cardScroll"))) {
        auto* content = scroll->property("contentItem").value<QQuickItem*>();
        const double top = target->mapToItem(content, QPointF(0, 0)).y();
        const double room = scroll->property("contentHeight").toDouble() - scroll->height();
        scroll->setProperty("contentY", std::clamp(top - scroll->height() / 2, 0.0, std::max(0.0, room)));
        if (!waitForFrame(view))
            return false;
    }
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(view, Qt::LeftButton, {}, centre.toPoint());
    QCoreApplication::sendPostedEvents();
    return true;
}

// What the screen shows of `window` once the drawing has caught up (two looks alike in a row, 150 ms
// apart; at most 6 s; both stretched, testing/Waits.h): a software renderer draws a card's last frames
// well after its animations end.
inline QImage stillPicture(const QRect& window) {
    const QRect area = window & QGuiApplication::primaryScreen()->geometry(); // what is on the screen
    const auto look = [&area] {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage();
    };
    QImage last = look();
    for (int tries = 0; tries < 40; ++tries) {
        QTest::qWait(waitLimit(150));
        QImage now = look();
        if (now == last)
            break;
        last = std::move(now);
    }
    return last;
}

// Keeps `picture` as `name` in the folder TAVRIN_TEST_PICTURES names, when it is set.
inline void keepPicture(const QImage& picture, const char* name) {
    const QString folder = qEnvironmentVariable("TAVRIN_TEST_PICTURES");
    if (!folder.isEmpty())
        picture.save(folder + QLatin1Char('/') + QLatin1String(name));
}

} // namespace tavrin::testing
