#include "PlimMac/Panels/WorkBoardCard.h"

#include "PlimMac/Panels/CardPresenter.h"

#include <QPointer>

WorkBoardCard::WorkBoardCard(WorkBoardModel& model, Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_panel(nullptr, clock) {
    m_panel.onClose = [this] {
        if (onClose)
            onClose();
    };
}

WorkBoardCard::~WorkBoardCard() {
    m_panel.onClose = nullptr;
}

void WorkBoardCard::show(const QRect& anchor) {
    const QPointer<WorkBoardCard> self(this);
    auto view = std::make_unique<WorkBoardView>(m_model, [self](const WorkBoardAction& action) {
        if (self && self->onAction)
            self->onAction(action);
    });
    m_panel.showCard(
        CardPresenter::qmlCard(QUrl(QStringLiteral("qrc:/Tavrin/Board/WorkBoard.qml")),
                               {{QStringLiteral("view"), QVariant::fromValue<QObject*>(view.get())}}),
        anchor, false);
    m_view = std::move(view); // the earlier view goes after the content that showed it
}
