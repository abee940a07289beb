#pragma once
// PaintedCut: a translucent window that cuts itself to what it paints while no compositing manager runs.
// Without one, X11 shows a translucent window's clear pixels as black (Platform/Window/Compositor.h): a
// marker ring or a screen-wide letter shelf would stand in a black box. With a cut, the
// widget paints into an image first, and the pixels at least half opaque become the window's shape
// (QWidget::setMask, the SHAPE extension's bounding region), following every paint; the edges are hard,
// as the rest of the desktop's are. A painter may name places that stay in the shape whole however
// faintly they are drawn (`keep`): a window takes clicks only inside its shape, so a faint place that
// takes clicks must be kept. Under a compositor the widget paints as usual and has no shape; the cut
// follows a compositor that starts or stops.
//
//     PaintedCut m_cut{*this};                                   // a member of the widget
//     void paintEvent(QPaintEvent*) override { m_cut.paint([&](QPainter& p) { … }); }
//
// Ownership: a member of the widget it cuts, destroyed with it. Threads: main thread only.

#include <QObject>
#include <QRegion>
#include <functional>

class QPainter;
class QWidget;

namespace Platform {

class PaintedCut final : public QObject {
public:
    explicit PaintedCut(QWidget& widget);

    // Paints the widget with `paint`, and cuts it to what was painted, with `keep` (the widget's
    // coordinates) added, when no compositor runs. Call from the widget's paintEvent.
    void paint(const std::function<void(QPainter&)>& paint, const QRegion& keep = {});
    // Whether the widget is cut (no compositor runs). Inside the shape X shows a translucent pixel's
    // colour darkened by its transparency (premultiplied, as if over black): what is kept but drawn faint
    // under a compositor is better drawn opaque while the widget is cut.
    [[nodiscard]] static bool cuts();

private:
    QWidget& m_widget;
};

} // namespace Platform
