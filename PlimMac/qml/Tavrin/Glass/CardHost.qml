// Hosts one card for a card panel (CardPresenter.h puts the card in `holder`): leaves room around it
// for its shadow, and scrolls it (scroll bar shown) when it is taller than `maxHeight`.
//
// A scrolling card keeps its look: the host draws the glass (with its shadow) around the part shown,
// in place of the card's own GlassCard, which would scroll away with the content; the content is cut to
// the glass's rounded shape, so all four corners stay round wherever the scroll stops.
import QtQuick
import QtQuick.Controls
import Tavrin.Glass

Item {
    id: host
    property real maxHeight: 100000
    property real leftRoom: 0
    property real topRoom: 0
    property real rightRoom: 0
    property real bottomRoom: 0
    property Item card
    readonly property Item holder: content
    readonly property real cardWidth: card ? card.implicitWidth : 0
    readonly property real cardHeight: card ? card.implicitHeight : 0
    readonly property bool scrolls: cardHeight > maxHeight
    readonly property real shownWidth: cardWidth + (scrolls ? 10 : 0)
    readonly property real shownHeight: Math.min(cardHeight, maxHeight)
    // The card's own glass (a GlassCard among its children), and the corners the host draws with.
    property Item glass: null
    readonly property real cornerRadius: glass ? glass.cornerRadius : 20

    implicitWidth: shownWidth + leftRoom + rightRoom
    implicitHeight: shownHeight + topRoom + bottomRoom

    GlassCard {
        objectName: "hostGlass"
        visible: host.scrolls
        x: host.leftRoom
        y: host.topRoom
        width: host.shownWidth
        height: host.shownHeight
        cornerRadius: host.cornerRadius
    }

    // The rounded shape that cuts the scrolling content, drawn only into the mask's texture.
    GlassSurface {
        id: shape
        kind: GlassSurface.Shape
        visible: host.scrolls
        x: flick.x
        y: flick.y
        width: flick.width
        height: flick.height
        cornerRadius: host.cornerRadius
    }
    ShaderEffectSource {
        id: shapeTexture
        sourceItem: host.scrolls ? shape : null
        hideSource: true
        visible: false
    }

    Flickable {
        id: flick
        objectName: "cardScroll"
        x: host.leftRoom
        y: host.topRoom
        width: host.shownWidth
        height: host.shownHeight
        contentWidth: host.cardWidth
        contentHeight: host.cardHeight
        interactive: host.scrolls
        clip: host.scrolls
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: bar
        layer.enabled: host.scrolls
        layer.effect: ShaderEffect {
            property var mask: shapeTexture
            fragmentShader: "qrc:/Tavrin/Glass/shapecut.frag.qsb"
        }
        Item {
            id: content
            width: host.cardWidth
            height: host.cardHeight
        }
    }
    // Outside the cut content, kept clear of the rounded corners.
    ScrollBar {
        id: bar
        x: flick.x + flick.width - width - 2
        y: flick.y + host.cornerRadius
        height: flick.height - 2 * host.cornerRadius
        policy: host.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: host.scrolls
    }
    onCardChanged: if (card) {
        card.parent = content
        card.width = Qt.binding(() => host.cardWidth)
        card.height = Qt.binding(() => host.cardHeight)
        glass = null
        for (let i = 0; i < card.children.length; ++i) {
            const child = card.children[i]
            if (child.objectName === "glassCard") {
                glass = child
                child.visible = Qt.binding(() => !host.scrolls)
                break
            }
        }
    }
}
