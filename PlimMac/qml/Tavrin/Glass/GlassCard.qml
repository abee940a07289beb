// The glass card background: put it behind a card's content; it fills its item and casts its shadow
// outside it.
import QtQuick
import Tavrin.Glass

Item {
    id: card
    objectName: "glassCard" // a scrolling card's host finds it by this name (CardHost)
    property real cornerRadius: 20

    GlassSurface {
        id: surface
        kind: GlassSurface.Card
        cornerRadius: card.cornerRadius
        x: -leftRoom
        y: -topRoom
        width: card.width + leftRoom + rightRoom
        height: card.height + topRoom + bottomRoom
    }
}
