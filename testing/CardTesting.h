#pragma once
// Looking at a card on the X server from a test: its QML items, and pictures of it.
// Threads: main thread.

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>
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

// Clicks the middle of the item named `name` in a card's view, scrolling a card taller than its panel
// ("cardScroll") to bring the item into view first. False when there is no such item.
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
        QTest::qWait(50);
    }
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(view, Qt::LeftButton, {}, centre.toPoint());
    QTest::qWait(30);
    return true;
}

// What the screen shows of `window` once the drawing has caught up (two looks alike in a row, 150 ms
// apart; at most 6 s): a software renderer draws a card's last frames well after its animations end.
inline QImage stillPicture(const QRect& window) {
    const QRect area = window & QGuiApplication::primaryScreen()->geometry(); // what is on the screen
    const auto look = [&area] {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage();
    };
    QImage last = look();
    for (int tries = 0; tries < 40; ++tries) {
        QTest::qWait(150);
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
