/*
 * Opens one card window beside or under an anchor, and takes it down again in two stages.
 * showCard() asks the maker for content, fits it to the screen, shows it and installs the press
 * monitors; Escape and those monitors lead back to close(). Closing just hides the window and
 * starts a timer, and release() destroys it unless showCard() cancels the timer first. The open
 * flag and the process-wide list of open panels change together, so that the list names each open
 * panel once.
 */
#include "PlimMac/Panels/GlassPanel.h"

#include "Platform/Window/Compositor.h"
#include "Platform/Window/FloatingPanel.h"
#include "PlimMac/Shared/GlassStyle.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QRegion>
#include <QScreen>
#include <algorithm>

namespace {

const QRect kNoScreen(0, 0, 1440, 900);

} // namespace

CardPanel::CardPanel() {
    Platform::FloatingPanel::configure(*this, {.takesKeyboard = true});
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("cardPanel"));
}

void CardPanel::setContent(std::unique_ptr<QWidget> view, QMargins margins, int cornerRadius) {
    m_content = std::move(view);
    m_margins = margins;
    m_cornerRadius = cornerRadius;
    if (m_content) {
        // The view becomes a child as well as a held pointer; the pointer deletes it first, which
        // takes it off the parent's list. A widget given a new parent is hidden, hence the show()
        // below.
        m_content->setParent(this);
        m_content->setGeometry(rect());
        m_content->show();
    }
}

void CardPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (onEscape)
            onEscape();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CardPanel::resizeEvent(QResizeEvent* event) {
    if (m_content)
        m_content->setGeometry(rect());
    applyCut();
    QWidget::resizeEvent(event);
}

void CardPanel::setCutToCard(bool cut) {
    m_cut = cut;
    applyCut();
}

void CardPanel::applyCut() {
    if (!m_cut) {
        clearMask();
        return;
    }
    // The mask is in window coordinates, so each resize needs a new one: a 400 × 300 window with
    // margins of 20 keeps the 360 × 260 area at (20, 20).
    setMask(Glass::roundedRegion(rect().marginsRemoved(m_margins), m_cornerRadius));
}

GlassPanel::GlassPanel(QObject* parent, Platform::Clock& clock)
    : QObject(parent)
    , m_clock(clock) {
    // There may be no window at this moment; showCard() reads the compositor's state itself for
    // the next one.
    connect(&Platform::Compositor::shared(), &Platform::Compositor::changed, this, [this](bool active) {
        if (m_panel)
            m_panel->setCutToCard(!active);
    });
}

namespace {

// Every open card, in the order they opened (main thread only).
std::vector<QPointer<GlassPanel>>& openPanels() {
    static std::vector<QPointer<GlassPanel>> panels;
    return panels;
}

void forget(GlassPanel* panel) {
    std::erase_if(openPanels(), [panel](const QPointer<GlassPanel>& open) { return !open || open == panel; });
}

} // namespace

GlassPanel::~GlassPanel() {
    m_release.cancel();
    // The list's QPointer turns null only later, in QObject's destructor, so the entry is taken
    // out by hand.
    forget(this);
}

std::vector<QRect> GlassPanel::openCardFrames() {
    std::vector<QRect> frames;
    for (const QPointer<GlassPanel>& open : openPanels())
        if (open && open->m_panel && open->m_panel->isVisible())
            frames.push_back(open->m_panel->cardGeometry());
    return frames;
}

QRect GlassPanel::visibleFrame(const QRect& anchor) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Tested against the full geometry, not the available area, because a status icon can sit in a
    // system panel outside the latter.
    for (QScreen* screen : screens)
        if (screen->geometry().intersects(anchor))
            return screen->availableGeometry();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary->availableGeometry();
    return kNoScreen;
}

QRect GlassPanel::placement(QSize card, const QRect& anchor, bool under, const QRect& visible, QMargins room,
                            const QRect& keepClear) {
    const int w = card.width();
    const int h = card.height();
    // Not QRect::bottom(), which is one less: y 100 and height 50 give 150 here, but 149 there.
    const int anchorBottom = anchor.y() + anchor.height();
    int x = 0;
    int y = 0;
    if (under) {
        x = static_cast<int>(std::lround(anchor.x() + anchor.width() * 0.5 - w * 0.5));
        y = anchorBottom + 6;
    } else {
        x = anchor.x() - w - 8;
        y = anchorBottom - 6 - h;
        if (x < visible.x() + 8)
            x = anchor.x() + anchor.width() + 8;
    }
    // Keep 8 inside on each axis, or the room around the card where that is wider; when the card is
    // larger than the space, the right and top hold.
    const int left = std::max(8, room.left());
    const int top = std::max(8, room.top());
    const int right = std::max(8, room.right());
    const int bottom = std::max(8, room.bottom());
    // The outer call decides when both limits cannot hold. A card 320 wide in an area 300 wide at
    // 0, with margins of 8, gets x = 300 - 320 - 8 = -28, keeping its right margin. On the next
    // line the outer max keeps the top instead.
    x = std::min(visible.x() + visible.width() - w - right, std::max(x, visible.x() + left));
    y = std::max(visible.y() + top, std::min(y, visible.y() + visible.height() - h - bottom));
    if (under && keepClear.isValid() && QRect(x, y, w, h).intersects(keepClear)) {
        // With keepClear at x 500 and 200 wide, a card 300 wide goes to 192. With keepClear at x
        // 250 the left would be -58, so the right is tried, at 458. Only x changes.
        const int toLeft = keepClear.x() - 8 - w;
        const int toRight = keepClear.x() + keepClear.width() + 8;
        if (toLeft >= visible.x() + left)
            x = toLeft;
        else if (toRight + w <= visible.x() + visible.width() - right)
            x = toRight;
    }
    return {x, y, w, h};
}

void GlassPanel::showCard(const CardMaker& maker, const QRect& anchor, bool under, const QRect& keepClear) {
    const QRect visible = visibleFrame(anchor);
    CardView card = maker(visible.height() - 16);
    // A close shortly before may have left a release pending, which would destroy the reopened
    // card.
    m_release.cancel();
    if (!m_panel)
        m_panel = std::make_unique<CardPanel>();
    CardPanel* panel = m_panel.get();
    QPointer<GlassPanel> self(this);
    panel->onEscape = [self] { closeIfAlive(self); };
    // Content comes first: the cut and the geometry below both use the margins it stores.
    panel->setContent(std::move(card.view), card.margins, card.cornerRadius);
    panel->setCutToCard(!Platform::Compositor::shared().active());
    panel->setCardGeometry(placement(card.size, anchor, under, visible, card.margins, keepClear));
    panel->show();
    Platform::FloatingPanel::applyNativeHints(*panel);
    Platform::FloatingPanel::makeKey(*panel);
    if (!m_isOpen)
        openPanels().emplace_back(this);
    m_isOpen = true;
    watchOutsideClicks();
}

void GlassPanel::refreshCard(const CardMaker& maker) {
    if (!m_panel || !m_isOpen)
        return;
    CardPanel* panel = m_panel.get();
    const QRect visible = panel->screen() ? panel->screen()->availableGeometry() : kNoScreen;
    CardView card = maker(visible.height() - 16);
    // Read before setContent(), which replaces the margins that cardGeometry() subtracts.
    const QRect before = panel->cardGeometry();
    // Downward, but never past the visible bottom (the room around the card included).
    const int lowest =
        visible.y() + visible.height() - std::max(8, card.margins.bottom()) - card.size.height();
    // In a visible area from 0 to 900, a card at 400 that grows to 600 rises to 900 - 8 - 600 =
    // 292. If it is too tall for the area, the top limit wins.
    const int top = std::max(std::min(before.y(), lowest), visible.y() + std::max(8, card.margins.top()));
    panel->setContent(std::move(card.view), card.margins, card.cornerRadius);
    panel->setCardGeometry(QRect(before.x(), top, card.size.width(), card.size.height()));
}

void GlassPanel::close() {
    if (!m_isOpen)
        return;
    // Cleared first, so a close() reached again from the steps below returns at once. onClose
    // comes last and may open the card again, which cancels the release.
    m_isOpen = false;
    forget(this);
    m_monitors.clear();
    if (m_panel) {
        m_panel->hide();
        m_release.cancel();
        m_release = m_clock.callAfter(kReleaseAfter, this, [this] { release(); });
    }
    if (onClose)
        onClose();
}

void GlassPanel::release() {
    if (!m_panel)
        return;
    // Destroyed before the signal, so a listener already finds panel() null.
    m_panel.reset();
    Q_EMIT released();
}

void GlassPanel::watchOutsideClicks() {
    m_monitors.clear();
    QPointer<GlassPanel> self(this);
    using Monitor = Platform::MouseDownMonitor;
    if (auto global = Monitor::make(Monitor::Scope::global, [self](QWindow*) { closeIfAlive(self); }))
        m_monitors.push_back(std::move(global));
    // A local press can land in the card itself, so the window is compared; a press with no window
    // counts as outside.
    if (auto local = Monitor::make(Monitor::Scope::local, [self](QWindow* window) {
            if (!self || !self->m_panel)
                return;
            if (!window || window != self->m_panel->windowHandle())
                self->close();
        }))
        m_monitors.push_back(std::move(local));
}

void GlassPanel::closeIfAlive(const QPointer<GlassPanel>& panel) {
    if (panel)
        panel->close();
}
