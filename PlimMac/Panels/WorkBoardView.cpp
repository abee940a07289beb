/*
 * Turns the model's state and two local values, the selected section and the draft, into the
 * lists, strings and flags that QML binds to. Nothing derived is stored: the getters work from
 * state() at each call, and one shared signal, changed, tells the bindings to read again whether
 * the model or a local value moved. Input runs the other way: QML's calls either alter the local
 * values or end in send(), which hands one action to the callback. A request that fails returns
 * through the model's signal and lands in the draft again.
 */
#include "PlimMac/Panels/WorkBoardView.h"

#include "PlimMac/Panels/WorkBoardPieces.h"

#include <QVariantMap>
#include <algorithm>

namespace {

using Tone = WorkBoardState::Tone;

// Caps only the rows drawn. openCount() and showStop() read the whole list, so six open orders
// give four rows beside "6 open".
constexpr qsizetype kRowsShown = 4;

// Swift's `.whitespaces`: spaces (Unicode Zs) and the tab, not line breaks.
bool isSpaceOrTab(QChar c) {
    // The tab needs its own test because Unicode classes it as a control character, not a space
    // separator. Line breaks fail both tests, while a no-break space passes the second.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Differs from QString::trimmed(), which removes line breaks too. For " \t hi \n" start moves to
// 3, end stays at 7 because the last character is a line break, and the result is "hi \n".
QString trimmedOfSpaces(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    // For blank text start runs up to the size, the second loop then has nothing to do, and the
    // result is empty.
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// The one place where a badge becomes QML data, so the rows of orders() and helpers() and the
// result of badgeLook() carry the same keys.
QVariantMap lookMap(Tone tone) {
    const WorkBoardPieces::BadgeLook look = WorkBoardPieces::badgeLook(tone);
    return {{QStringLiteral("fill"), look.fill},
            {QStringLiteral("fillOpacity"), look.fillOpacity},
            {QStringLiteral("text"), look.text},
            {QStringLiteral("outline"), look.outline},
            {QStringLiteral("outlineOpacity"), look.outlineOpacity}};
}

// Copies at most limit rows, fewer when the list is shorter, so an empty list gives an empty
// result. Callers that want every row pass the list's own size. The casts bring the unsigned
// vector size and the signed limit to one type for std::min.
template <class T, class Fn> QVariantList firstRows(const std::vector<T>& rows, qsizetype limit, Fn toMap) {
    QVariantList list;
    for (qsizetype i = 0; i < std::min<qsizetype>(limit, static_cast<qsizetype>(rows.size())); ++i)
        list.append(toMap(rows[static_cast<std::size_t>(i)]));
    return list;
}

} // namespace

// The title is also the tab's key: tabs() hands it out and sectionNamed() finds the section by
// comparing the same text. Titles must therefore differ from each other, and a reworded one
// changes what selectTab() accepts.
QString WorkBoardView::title(Section section) {
    switch (section) {
    case Section::orders:
        return QStringLiteral("Work orders");
    case Section::helpers:
        return QStringLiteral("Sub-agents");
    case Section::reminders:
        return QStringLiteral("Reminders");
    case Section::comms:
        return QStringLiteral("Comms");
    case Section::tools:
        return QStringLiteral("Tools");
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn when a new section has no case.
    return {};
}

QString WorkBoardView::symbol(Section section) {
    switch (section) {
    case Section::orders:
        return QStringLiteral("list.clipboard");
    case Section::helpers:
        return QStringLiteral("point.3.connected.trianglepath.dotted");
    case Section::reminders:
        return QStringLiteral("bell");
    case Section::comms:
        return QStringLiteral("bubble.left");
    case Section::tools:
        return QStringLiteral("wrench.adjustable");
    }
    return {};
}

std::optional<WorkBoardView::Section> WorkBoardView::sectionNamed(const QString& name) {
    for (Section section : kSections) {
        // The comparison is case-sensitive, so "Comms" finds its section and "comms" finds none.
        if (title(section) == name)
            return section;
    }
    return std::nullopt;
}

WorkBoardView::WorkBoardView(WorkBoardModel& model, std::function<void(const WorkBoardAction&)> onAction,
                             QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_onAction(std::move(onAction)) {
    // A signal connected to a signal: each model change is passed on as changed, with no slot in
    // between.
    connect(&m_model, &WorkBoardModel::stateChanged, this, &WorkBoardView::changed);
    connect(&m_model, &WorkBoardModel::draftReturned, this, &WorkBoardView::keepUnsent);
}

void WorkBoardView::keepUnsent(const QString& text) {
    // The blank test decides only whether the draft is kept; a kept draft is added untrimmed. "Buy
    // milk" returned over the draft "and tea" gives "Buy milk and tea", while a draft of two
    // spaces is dropped.
    setDraft(trimmedOfSpaces(m_draft).isEmpty() ? text : text + QLatin1Char(' ') + m_draft);
}

void WorkBoardView::setDraft(const QString& draft) {
    // Setting the same text emits nothing, so an editor that writes back what it has just read
    // does not start another round of updates.
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT changed();
}

QString WorkBoardView::needsYou() const {
    const auto n = state().approvals.size();
    if (n == 0)
        return {};
    return QString::number(n) + QStringLiteral(" need") + (n == 1 ? QStringLiteral("s") : QString()) +
           QStringLiteral(" you");
}

QStringList WorkBoardView::leftCards() const {
    if (m_section == Section::comms)
        return {QStringLiteral("comms"), QStringLiteral("orders")};
    return {QStringLiteral("orders"), QStringLiteral("comms")};
}

QStringList WorkBoardView::rightCards() const {
    QStringList cards;
    // Tests for presence, not for text: a title that is set but empty still adds the card.
    if (state().liveTitle)
        cards.append(QStringLiteral("live"));
    if (m_section == Section::reminders)
        cards << QStringLiteral("reminders") << QStringLiteral("helpers");
    else
        cards << QStringLiteral("helpers") << QStringLiteral("reminders");
    cards.append(QStringLiteral("linked"));
    return cards;
}

QVariantList WorkBoardView::orders() const {
    // An absent "now" goes out as an empty string, so hasNow is what tells it from one that is
    // present but empty.
    return firstRows(state().orders, kRowsShown, [](const WorkBoardState::Order& order) {
        return QVariantMap{{QStringLiteral("id"), order.id},
                           {QStringLiteral("title"), order.title},
                           {QStringLiteral("status"), order.status},
                           {QStringLiteral("tone"), WorkBoardPieces::toneName(order.tone)},
                           {QStringLiteral("badge"), lookMap(order.tone)},
                           {QStringLiteral("progress"), order.progress},
                           {QStringLiteral("hasNow"), order.now.has_value()},
                           {QStringLiteral("now"), order.now.value_or(QString())}};
    });
}

QString WorkBoardView::openCount() const {
    const auto& orders = state().orders;
    // Empty text means there are no orders at all. When orders exist and all are done, the result
    // is "0 open".
    if (orders.empty())
        return {};
    const auto open = std::count_if(orders.begin(), orders.end(),
                                    [](const WorkBoardState::Order& o) { return o.tone != Tone::done; });
    return QString::number(open) + QStringLiteral(" open");
}

bool WorkBoardView::showStop() const {
    const auto& orders = state().orders;
    return std::any_of(orders.begin(), orders.end(), [](const WorkBoardState::Order& o) {
        return o.tone == Tone::running || o.tone == Tone::needsYou;
    });
}

QVariantList WorkBoardView::approvals() const {
    const auto& approvals = state().approvals;
    return firstRows(approvals, static_cast<qsizetype>(approvals.size()),
                     [](const WorkBoardState::Approval& a) {
                         // plan, step and fingerprint are the values approve() and decline() take
                         // back, so a row carries everything needed to answer it.
                         return QVariantMap{{QStringLiteral("plan"), a.plan},
                                            {QStringLiteral("step"), static_cast<qint64>(a.step)},
                                            {QStringLiteral("title"), a.title},
                                            {QStringLiteral("work"), a.work},
                                            {QStringLiteral("hasFinding"), a.finding.has_value()},
                                            {QStringLiteral("finding"), a.finding.value_or(QString())},
                                            {QStringLiteral("fingerprint"), a.fingerprint}};
                     });
}

QVariantList WorkBoardView::sent() const {
    return firstRows(state().sent, kRowsShown, [](const WorkBoardState::Sent& s) {
        return QVariantMap{{QStringLiteral("plan"), s.plan}, {QStringLiteral("title"), s.title}};
    });
}

QString WorkBoardView::liveTitle() const {
    return state().liveTitle.value_or(QString());
}

QStringList WorkBoardView::liveLines() const {
    if (liveStarting())
        return {QStringLiteral("\u203A starting up")};
    QStringList lines;
    for (const QString& step : state().liveSteps)
        lines.append(QStringLiteral("\u203A ") + step);
    return lines;
}

bool WorkBoardView::liveStarting() const {
    // Looks at the steps alone, so it is also true when no job runs and the list is empty. Whether
    // the live card exists is decided by the live title in rightCards().
    return state().liveSteps.isEmpty();
}

QVariantList WorkBoardView::helpers() const {
    const auto& helpers = state().helpers;
    return firstRows(helpers, static_cast<qsizetype>(helpers.size()), [](const WorkBoardState::Helper& h) {
        // A helper has only a busy flag. Mapping it to a tone lets it share the badge looks used
        // for orders.
        const Tone tone = h.busy ? Tone::running : Tone::waiting;
        return QVariantMap{
            {QStringLiteral("title"), h.title},
            {QStringLiteral("busy"), h.busy},
            {QStringLiteral("status"), h.busy ? QStringLiteral("Running") : QStringLiteral("Idle")},
            {QStringLiteral("tone"), WorkBoardPieces::toneName(tone)},
            {QStringLiteral("badge"), lookMap(tone)},
            {QStringLiteral("detail"), h.detail}};
    });
}

QVariantList WorkBoardView::reminders() const {
    return firstRows(state().reminders, kRowsShown, [](const WorkBoardState::Reminder& r) {
        return QVariantMap{{QStringLiteral("title"), r.title}, {QStringLiteral("when"), r.when}};
    });
}

bool WorkBoardView::linked() const {
    return state().linked;
}

QString WorkBoardView::linkedLine() const {
    // Depends on the devices text alone; the linked flag is read separately by linked().
    const QString& devices = state().devices;
    return devices.isEmpty() ? QStringLiteral("This computer")
                              : QStringLiteral("This computer \u00B7 ") + devices;
}

QVariantList WorkBoardView::tabs() const {
    QVariantList list;
    for (Section section : kSections) {
        list.append(QVariantMap{{QStringLiteral("title"), title(section)},
                                {QStringLiteral("symbol"), symbol(section)},
                                {QStringLiteral("selected"), section == m_section}});
    }
    return list;
}

QString WorkBoardView::composerSymbol() const {
    // The same test as in pressComposer(), so the symbol and the button's action switch together.
    return trimmedOfSpaces(m_draft).isEmpty() ? QStringLiteral("mic.fill") : QStringLiteral("arrow.up");
}

QString WorkBoardView::composerHelp() const {
    return m_draft.isEmpty() ? QStringLiteral("Talk") : QStringLiteral("Send");
}

bool WorkBoardView::still() const {
    return state().reduceMotion;
}

QVariantMap WorkBoardView::badgeLook(const QString& tone) {
    // Finds the tone by comparing names, since QML passes it as text. An unknown name, or a tone
    // left out of this list, gets the waiting look.
    for (Tone t : {Tone::running, Tone::needsYou, Tone::done, Tone::stopped, Tone::waiting}) {
        if (WorkBoardPieces::toneName(t) == tone)
            return lookMap(t);
    }
    return lookMap(Tone::waiting);
}

double WorkBoardView::progressWidth(double offered, double value) {
    return WorkBoardPieces::progressWidth(offered, value);
}

void WorkBoardView::selectTab(const QString& name) {
    const auto section = sectionNamed(name);
    if (!section)
        return;
    // Handled before m_section is touched, so the selected tab and the order of the cards stay as
    // they were, and pressing it again sends again.
    if (*section == Section::tools) {
        send({WorkBoardAction::Tools{}});
        return;
    }
    if (*section == m_section)
        return;
    m_section = *section;
    Q_EMIT changed();
}

void WorkBoardView::submit() {
    // Strips line breaks as well, so a draft holding only a line break stops here and stays in the
    // composer.
    const QString text = m_draft.trimmed();
    if (text.isEmpty())
        return;
    // The draft must be cleared before sending. If the request comes back during the call,
    // keepUnsent() then finds an empty draft and restores the text alone; clearing afterwards
    // would wipe what had just been restored.
    setDraft(QString());
    send({WorkBoardAction::Ask{text}});
}

void WorkBoardView::pressComposer() {
    if (trimmedOfSpaces(m_draft).isEmpty())
        send({WorkBoardAction::Talk{}});
    else
        submit();
}

void WorkBoardView::approve(const QString& plan, qint64 step, const QString& fingerprint) {
    send({WorkBoardAction::Approve{plan, step, fingerprint}});
}

void WorkBoardView::decline(const QString& plan, qint64 step, const QString& fingerprint) {
    send({WorkBoardAction::Decline{plan, step, fingerprint}});
}

void WorkBoardView::stopPlan() {
    send({WorkBoardAction::StopPlan{}});
}

void WorkBoardView::openAudit() {
    send({WorkBoardAction::OpenAudit{}});
}

void WorkBoardView::close() {
    send({WorkBoardAction::Close{}});
}

void WorkBoardView::send(WorkBoardAction action) const {
    // Calling an empty std::function throws, so a view built without a callback drops its actions
    // instead.
    if (m_onAction)
        m_onAction(action);
}
