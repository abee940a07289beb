// Hosts one card for a card panel (CardPresenter.h puts the card in `holder`): leaves room around it
// for its shadow, and scrolls it (scroll bar shown) when it is taller than `maxHeight`.
import QtQuick
import QtQuick.Controls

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

    implicitWidth: shownWidth + leftRoom + rightRoom
    implicitHeight: shownHeight + topRoom + bottomRoom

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
        ScrollBar.vertical: ScrollBar {
            policy: host.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        Item {
            id: content
            width: host.cardWidth
            height: host.cardHeight
        }
    }
    onCardChanged: if (card) {
        card.parent = content
        card.width = Qt.binding(() => host.cardWidth)
        card.height = Qt.binding(() => host.cardHeight)
    }
}
