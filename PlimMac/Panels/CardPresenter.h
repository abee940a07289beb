#pragma once
// CardPresenter: how a QML card becomes the content of a card panel (GlassPanel).
//
// Making a card (the menu card, the work board, the locker sheet):
//   1. Write the card as a QML file whose root item gives its size by implicitWidth and
//      implicitHeight, with a GlassCard behind its content (import Tavrin.Glass; see GlassQml.h for the
//      pieces). Add the file to PlimMac/qml/CMakeLists.txt's resources.
//   2. Give it its state and actions through a C++ model object (a QObject with Q_PROPERTYs for the
//      state and Q_INVOKABLE methods for the actions), passed as a property of the card. Outside text
//      goes into Text items with textFormat: Text.PlainText.
//   3. Present it: keep a GlassPanel for the card, and open it with
//        panel.showCard(CardPresenter::qmlCard(QUrl("qrc:/…/MyCard.qml"), {{"model",
//        QVariant::fromValue(model)}}),
//                       anchor, under);
//      anchor: the stage panel's frame (under = false) or the status icon's (under = true). After an
//      action, panel.refreshCard(the same kind of maker) puts fresh content in place; panel.close() or
//      Escape or a press outside closes it (panel.onClose tells the owner).
//
// The maker hosts the card in a light-coloured, transparent Qt Quick view on the cards' shared engine,
// measures its fitting size and, when the card with the room around it is taller than the allowed
// height, scrolls the card inside a view exactly that tall, room included (scroll bar shown); a scrolling
// card keeps its rounded glass and shadow around the part shown (CardHost.qml). The view carries room
// around the card for its shadow (Glass::cardShadowMargins), see-through on the desktop. The window's
// shape without a compositor takes the corners of the card's GlassCard.
//
// A card that fails to load (a QML error) gives an empty card and a log line; nothing throws.
// Threads: main thread only.

#include "PlimMac/Panels/GlassPanel.h"

#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace CardPresenter {

CardMaker qmlCard(const QUrl& source, const QVariantMap& properties = {});
// The same with a fresh model for each making, passed as the card's `model` and owned by the card's view
// (it goes when the panel drops that content).
CardMaker qmlCard(const QUrl& source, std::function<std::unique_ptr<QObject>()> makeModel);

} // namespace CardPresenter
