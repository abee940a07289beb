// The hand-drawn ring around this item: about 0.78 × its shorter side beyond its centre to each side
// and 0.55 × above and below, so the owner leaves room around it. A new `noiseKey` draws a new ring at once.
import QtQuick
import Tavrin.Glass

Item {
    id: ring
    property int noiseKey: 0
    property color strokeColor: GlassPalette.amber
    property real lineWidth: 1
    property color fillColor: "transparent"
    property bool roundCaps: false

    RingPainter {
        anchors.centerIn: parent
        width: Math.min(ring.width, ring.height) * 2 + ring.lineWidth * 2 + Math.abs(ring.width - ring.height)
        height: width
        ringWidth: ring.width
        ringHeight: ring.height
        noiseKey: ring.noiseKey
        strokeColor: ring.strokeColor
        lineWidth: ring.lineWidth
        fillColor: ring.fillColor
        roundCaps: ring.roundCaps
    }
}
