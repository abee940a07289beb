#include "PlimMac/Panels/HerMenuView.h"

#include "PlimMac/Character/Character.h"

#include <QVariantMap>

using Kind = HerMenuAction::Kind;

HerMenuView::HerMenuView(HerMenuState state, std::function<void(const HerMenuAction&)> onAction,
                         MenuSetup setup, QObject* parent)
    : QObject(parent)
    , m_state(std::move(state))
    , m_onAction(std::move(onAction))
    , m_setup(std::move(setup)) {
    if (m_setup.observe)
        m_setup.observe(this, [this] { Q_EMIT setupChanged(); });
}

HerMenuView::~HerMenuView() = default;

QVariantList HerMenuView::cast() const {
    QVariantList tiles;
    for (const QString& id : m_state.cast)
        tiles.append(QVariantMap{{QStringLiteral("id"), id},
                                 {QStringLiteral("title"), Character::Kind{id}.member().title},
                                 {QStringLiteral("current"), id == m_state.current}});
    return tiles;
}

QVariantList HerMenuView::inHand() const {
    QVariantList buttons;
    for (const HerMenuState::Tool& tool : m_state.inHand)
        buttons.append(QVariantMap{{QStringLiteral("id"), tool.id},
                                   {QStringLiteral("title"), tool.title},
                                   {QStringLiteral("symbol"), tool.symbol},
                                   {QStringLiteral("held"), m_state.holding == tool.id}});
    return buttons;
}

QVariantList HerMenuView::tools() const {
    QVariantList cells;
    for (const HerMenuState::Tool& tool : m_state.tools)
        cells.append(QVariantMap{{QStringLiteral("id"), tool.id},
                                 {QStringLiteral("title"), tool.title},
                                 {QStringLiteral("symbol"), tool.symbol}});
    return cells;
}

QVariantList HerMenuView::switches() const {
    QVariantList rows;
    for (const HerMenuState::Switch& row : m_state.switches)
        rows.append(QVariantMap{{QStringLiteral("id"), row.id},
                                {QStringLiteral("title"), row.title},
                                {QStringLiteral("symbol"), row.symbol},
                                {QStringLiteral("on"), row.on}});
    return rows;
}

QVariantList HerMenuView::sizes() const {
    QVariantList chips;
    for (int i = 0; i < m_state.sizes.size(); ++i)
        chips.append(QVariantMap{{QStringLiteral("label"), m_state.sizes[i]},
                                 {QStringLiteral("active"), i == m_state.size}});
    return chips;
}

QString HerMenuView::setupNotice() const {
    if (!m_setup.offSummary)
        return {};
    return m_setup.offSummary().value_or(QString());
}

void HerMenuView::send(HerMenuAction action) {
    if (m_onAction)
        m_onAction(action);
}

void HerMenuView::talk() {
    send(HerMenuAction::plain(Kind::talk));
}
void HerMenuView::hangUp() {
    send(HerMenuAction::plain(Kind::hangUp));
}
void HerMenuView::chat() {
    send(HerMenuAction::plain(Kind::chat));
}
void HerMenuView::customize() {
    send(HerMenuAction::plain(Kind::customize));
}
void HerMenuView::pick(const QString& id) {
    send(HerMenuAction::with(Kind::pick, id));
}
void HerMenuView::hold(const QString& id) {
    send(HerMenuAction::with(Kind::hold, id));
}
void HerMenuView::tool(const QString& id) {
    send(HerMenuAction::with(Kind::tool, id));
}
void HerMenuView::toggle(const QString& id) {
    send(HerMenuAction::with(Kind::toggle, id));
}
void HerMenuView::size(int index) {
    send(HerMenuAction::size(index));
}
void HerMenuView::view(const QString& framing) {
    send(HerMenuAction::with(Kind::view, framing));
}
void HerMenuView::pairPhone() {
    send(HerMenuAction::plain(Kind::pairPhone));
}
void HerMenuView::moveToCorner() {
    send(HerMenuAction::plain(Kind::moveToCorner));
}
void HerMenuView::quit() {
    send(HerMenuAction::plain(Kind::quit));
}

void HerMenuView::reopenSetup() {
    if (m_setup.reopen)
        m_setup.reopen();
}

void HerMenuView::appeared() {
    if (m_setup.refresh)
        m_setup.refresh();
}
