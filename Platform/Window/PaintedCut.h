#pragma once
// PaintedCut: a translucent window that cuts itself to what it paints while no compositing manager runs.
// Without one, X11 shows a translucent window's clear pixels as black (Platform/Window/Compositor.h): a
// marker ring would stand in a black box. With a cut, the
// widget paints into an image first, and the pixels at least half opaque become the window's shape
// (QWidget::setMask, the SHAPE extension's bounding region), following every paint; the edges are hard,
// as the rest of the desktop's are. Under a compositor the widget paints as usual and has no shape; the
// cut follows a compositor that starts or stops.
//
//     PaintedCut m_cut{*this};                                   // a member of the widget
//     void paintEvent(QPaintEvent*) override { m_cut.paint([&](QPainter& p) { … }); }
//
// Ownership: a member of the widget it cuts, destroyed with it. Threads: main thread only.

#include <QObject>
#include <functional>

class QPainter;
class QWidget;

namespace Platform {

class PaintedCut final : public QObject {
public:
    explicit PaintedCut(QWidget& widget);

    // Paints the widget with `paint`, and cuts it to what was painted when no compositor runs. Call from
    // the widget's paintEvent.
    void paint(const std::function<void(QPainter&)>& paint);

private:
    QWidget& m_widget;
};

} // namespace Platform
