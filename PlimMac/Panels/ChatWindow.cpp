#include "PlimMac/Panels/ChatWindow.h"

#include "Platform/Window/Compositor.h"
#include "Platform/Window/FloatingPanel.h"
#include "PlimMac/Panels/Symbols.h"
#include "PlimMac/Panels/VoiceChip.h"
#include "PlimMac/Shared/GlassStyle.h"
#include "PlimMac/Shared/Palette.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

using Line = AvatarSession::Line;
using Thought = AvatarSession::Line::Thought;

namespace {

constexpr int kMinimumCardWidth = 280;
constexpr int kMinimumCardHeight = 260;
constexpr int kCardRadius = 18;
constexpr int kResizeEdge = 6; // pixels inside the card's edge that resize instead of move

QMargins shadowMargins() {
    return Glass::cardShadowMargins().toMargins();
}

QFont systemFont(int pixels, bool semibold = false) {
    QFont font = QApplication::font();
    font.setPixelSize(std::max(pixels, 1));
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    return font;
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

constexpr QChar kBreak(0x200B); // zero width space: a place to break a line, never seen

// A selectable plain text label whose copies (the keyboard, its menu, the desktop's selection) give the
// text without the zero width spaces that breakAnywhere() put in.
class PlainLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
            QGuiApplication::clipboard()->setText(selection());
            event->accept();
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (hasSelectedText() && QGuiApplication::clipboard()->supportsSelection())
            QGuiApplication::clipboard()->setText(selection(), QClipboard::Selection);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu;
        QAction* copy = menu.addAction(QStringLiteral("Copy"), this,
                                       [this] { QGuiApplication::clipboard()->setText(selection()); });
        copy->setEnabled(hasSelectedText());
        menu.addAction(QStringLiteral("Select All"), this,
                       [this] { setSelection(0, static_cast<int>(text().size())); });
        menu.exec(event->globalPos());
    }

private:
    [[nodiscard]] QString selection() const { return selectedText().remove(kBreak); }
};

} // namespace

QString ChatWindow::breakAnywhere(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    // Each run without a blank that is wider than `width` gets a break opportunity between its
    // characters (never inside a surrogate pair); other runs stay as they are.
    const auto flush = [&](qsizetype end) {
        const QStringView run = QStringView(text).mid(start, end - start);
        if (metrics.horizontalAdvance(run.toString()) <= width) {
            out += run;
            return;
        }
        for (qsizetype i = 0; i < run.size(); ++i) {
            out += run.at(i);
            if (i + 1 < run.size() && !run.at(i).isHighSurrogate())
                out += kBreak;
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text.at(i).isSpace())
            continue;
        flush(i);
        out += text.at(i);
        start = i + 1;
    }
    flush(text.size());
    return out;
}

namespace {

// A wrapping, selectable label that takes the width its row gives it. A plain text's runs too wide for
// the narrowest bubble (an address, a hash) wrap anywhere instead of running past the edge.
QLabel* wrappingLabel(const QString& text, Qt::TextFormat format, const QFont& font, const QColor& colour) {
    auto* label = format == Qt::PlainText ? new PlainLabel : new QLabel;
    label->setTextFormat(format);
    label->setText(format == Qt::PlainText ? ChatWindow::breakAnywhere(text, font, ChatWindow::kNarrowestText)
                                           : text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(font);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    setTextColour(label, colour);
    return label;
}

// One styled piece of a mixed label: escaped, blanks and line breaks kept.
QString run(const QString& text, const QFont& font, const QColor& colour) {
    return QStringLiteral(
               "<span style=\"white-space:pre-wrap; font-size:%1px; font-weight:%2; color:%3\">%4</span>")
        .arg(font.pixelSize())
        .arg(font.weight() >= QFont::DemiBold ? 600 : 400)
        .arg(colour.name(QColor::HexArgb), text.toHtmlEscaped());
}

QLabel* styledLabel(const QString& html, const QFont& font) {
    return wrappingLabel(html, Qt::RichText, font, Glass::labelColor());
}

// A bubble: the line's text on a rounded background, as wide as the text needs up to a maximum.
class Bubble final : public QWidget {
public:
    Bubble(QLabel* label, QColor background, int maximumWidth)
        : m_label(label)
        , m_background(background)
        , m_maximumWidth(maximumWidth) {
        setAttribute(Qt::WA_NoSystemBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 7, 10, 7);
        layout->addWidget(label);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMaximumWidth(maximumWidth);
    }

    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetrics metrics(m_label->font());
        int natural = 0;
        const QStringList paragraphs = m_label->text().split(QLatin1Char('\n'));
        for (const QString& paragraph : paragraphs)
            natural = std::max(natural, metrics.horizontalAdvance(paragraph) + 2);
        const int w = std::min(natural + 20, m_maximumWidth);
        return {w, heightForWidth(w)};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return {40, heightForWidth(40)}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int w) const override {
        return m_label->heightForWidth(std::max(w - 20, 1)) + 14;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_background.alpha() == 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(Glass::roundedRect(rect(), 12), m_background);
    }

private:
    QLabel* m_label;
    QColor m_background;
    int m_maximumWidth;
};

// The chosen answer's card: the row on a faint amber rounded background.
class ChosenCard final : public QWidget {
public:
    ChosenCard() { setAttribute(Qt::WA_NoSystemBackground); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(Glass::roundedRect(rect(), 12), withAlpha(Palette::amber(), 0.1));
    }
};

} // namespace

// The book's window: a floating panel that takes the keyboard, paints the paper card with its shadow,
// moves when its background is dragged and resizes from the card's edges.
class ChatPanel final : public QWidget {
public:
    std::function<void()> onEscape;

    ChatPanel() {
        Platform::FloatingPanel::configure(*this, {.takesKeyboard = true});
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        keepMinimumSize();
        setCardGeometry(QRect(0, 0, 360, 460));
        // The light look, whatever the desktop's theme.
        QPalette light = palette();
        light.setColor(QPalette::Window, Palette::paper());
        light.setColor(QPalette::WindowText, Glass::labelColor());
        light.setColor(QPalette::Base, Glass::textBackgroundColor());
        light.setColor(QPalette::Text, Glass::labelColor());
        light.setColor(QPalette::PlaceholderText, Glass::secondaryLabelColor());
        light.setColor(QPalette::Highlight, withAlpha(Palette::amber(), 0.45));
        light.setColor(QPalette::HighlightedText, Glass::labelColor());
        setPalette(light);
        // Without a compositing manager the transparent room around the card would show black: the
        // window is cut to the card and its shadow is not drawn, following the compositor as it comes
        // and goes.
        connect(&Platform::Compositor::shared(), &Platform::Compositor::changed, this,
                [this](bool active) { setCutToCard(!active); });
        setCutToCard(!Platform::Compositor::shared().active());
    }

    void setCutToCard(bool cut) {
        m_cut = cut;
        applyCut();
        update();
    }

    // The user cannot make the card smaller than 280 × 260.
    void keepMinimumSize() {
        const QMargins m = shadowMargins();
        setMinimumSize(kMinimumCardWidth + m.left() + m.right(), kMinimumCardHeight + m.top() + m.bottom());
    }

    [[nodiscard]] QRect cardRect() const { return rect().marginsRemoved(shadowMargins()); }
    [[nodiscard]] QRect cardGeometry() const { return geometry().marginsRemoved(shadowMargins()); }
    void setCardGeometry(const QRect& card) { setGeometry(card.marginsAdded(shadowMargins())); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Glass::clear(painter, rect());
        const QPainterPath card =
            Glass::roundedRect(QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius);
        if (!m_cut)
            Glass::paintShadow(painter, card, withAlpha(Palette::ink(), 0.22), 24, QPointF(0, 10));
        painter.fillPath(card, Palette::paper());
        painter.strokePath(card, QPen(withAlpha(Palette::amber(), 0.5), 1));
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (onEscape)
                onEscape();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        applyCut();
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        m_edges = edgesAt(event->position().toPoint());
        QWindow* window = windowHandle();
        const bool system =
            window && (m_edges ? window->startSystemResize(m_edges) : window->startSystemMove());
        m_drag =
            system ? std::nullopt : std::optional(std::pair(event->globalPosition().toPoint(), geometry()));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!m_drag) {
            setCursor(cursorFor(edgesAt(event->position().toPoint())));
            return;
        }
        // Without the window manager's help: move or resize by hand.
        const QPoint delta = event->globalPosition().toPoint() - m_drag->first;
        QRect g = m_drag->second;
        if (!m_edges) {
            move(g.topLeft() + delta);
            return;
        }
        if (m_edges & Qt::LeftEdge)
            g.setLeft(std::min(g.left() + delta.x(), g.right() - minimumWidth()));
        if (m_edges & Qt::RightEdge)
            g.setRight(g.right() + delta.x());
        if (m_edges & Qt::TopEdge)
            g.setTop(std::min(g.top() + delta.y(), g.bottom() - minimumHeight()));
        if (m_edges & Qt::BottomEdge)
            g.setBottom(g.bottom() + delta.y());
        setGeometry(g.width() < minimumWidth() || g.height() < minimumHeight()
                        ? QRect(g.topLeft(), g.size().expandedTo(minimumSize()))
                        : g);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        m_drag.reset();
        QWidget::mouseReleaseEvent(event);
    }

private:
    [[nodiscard]] Qt::Edges edgesAt(QPoint p) const {
        const QRect card = cardRect();
        Qt::Edges edges;
        if (std::abs(p.x() - card.left()) <= kResizeEdge)
            edges |= Qt::LeftEdge;
        if (std::abs(p.x() - card.right()) <= kResizeEdge)
            edges |= Qt::RightEdge;
        if (std::abs(p.y() - card.top()) <= kResizeEdge)
            edges |= Qt::TopEdge;
        if (std::abs(p.y() - card.bottom()) <= kResizeEdge)
            edges |= Qt::BottomEdge;
        return edges;
    }
    static Qt::CursorShape cursorFor(Qt::Edges edges) {
        if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
            return Qt::SizeFDiagCursor;
        if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
            return Qt::SizeBDiagCursor;
        if (edges & (Qt::LeftEdge | Qt::RightEdge))
            return Qt::SizeHorCursor;
        if (edges & (Qt::TopEdge | Qt::BottomEdge))
            return Qt::SizeVerCursor;
        return Qt::ArrowCursor;
    }

    void applyCut() {
        if (m_cut)
            setMask(Glass::roundedRegion(cardRect(), kCardRadius));
        else
            clearMask();
    }

    Qt::Edges m_edges;
    std::optional<std::pair<QPoint, QRect>> m_drag; // press point and geometry, when moving by hand
    bool m_cut = false;
};

ChatWindow::ChatWindow(Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_panel(std::make_unique<ChatPanel>()) {
    build();
}

ChatWindow::~ChatWindow() {
    m_animation.cancel();
    finishClose(); // a close completion runs in every case
    // The panel's widgets are deleted after this object's other members: from then on no event of
    // theirs may reach eventFilter.
    m_scroll->viewport()->removeEventFilter(this);
    m_document->removeEventFilter(this);
}

void ChatWindow::finishClose() {
    if (auto completion = std::exchange(m_pendingClose, {}))
        completion();
}

QWidget* ChatWindow::panel() const {
    return m_panel.get();
}

QRect ChatWindow::cardFrame() const {
    return m_panel->cardGeometry();
}

void ChatWindow::build() {
    ChatPanel* panel = m_panel.get();
    panel->setObjectName(QStringLiteral("chatWindow"));
    panel->setWindowTitle(QStringLiteral("Chat"));
    QPointer<ChatWindow> self(this);
    panel->onEscape = [self] {
        if (self && self->onClose)
            self->onClose();
    };

    auto* outer = new QVBoxLayout(panel);
    const QMargins m = shadowMargins();
    outer->setContentsMargins(m.left() + 14, m.top() + 12, m.right() + 14, m.bottom() + 14);
    outer->setSpacing(10);

    // Header: the book symbol, the heading, the close button.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* book = new QLabel;
    book->setPixmap(Symbols::icon(QStringLiteral("book.pages"), 18, Palette::amber()).pixmap(18, 18));
    book->setAccessibleName(QString());
    header->addWidget(book);
    m_heading = new QLabel;
    m_heading->setObjectName(QStringLiteral("chatHeading"));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setFont(systemFont(13, true));
    setTextColour(m_heading, Glass::labelColor());
    header->addWidget(m_heading);
    header->addStretch(1);
    m_close = new QToolButton;
    m_close->setObjectName(QStringLiteral("chatClose"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), 18, Glass::secondaryLabelColor()));
    m_close->setIconSize(QSize(18, 18));
    m_close->setAccessibleName(QStringLiteral("Close chat"));
    m_close->setToolTip(QStringLiteral("Close the chat (Esc)"));
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_close, &QToolButton::clicked, this, &ChatWindow::closeTapped);
    header->addWidget(m_close);
    outer->addLayout(header);

    // The rows, top-aligned in a scrolling document.
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("chatRows"));
    m_scroll->setAccessibleName(QStringLiteral("Conversation"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The document is sized here (fitDocument): the scroll area's own sizing would honour the rows'
    // minimum heights at their narrowest, far taller than the rows at the real width.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->installEventFilter(this);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 7px; margin: 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(18, 52, 59, 70); border-radius: 3px; min-height: "
        "24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    m_document = new QWidget;
    m_document->setAutoFillBackground(false);
    m_lines = new QVBoxLayout(m_document);
    m_lines->setContentsMargins(2, 6, 2, 6);
    m_lines->setSpacing(8);
    m_lines->addStretch(1);
    m_scroll->setWidget(m_document);
    m_document->installEventFilter(this);
    outer->addWidget(m_scroll, 1);

    // Message row: the field and the send button.
    auto* message = new QHBoxLayout;
    message->setSpacing(6);
    m_input = new QLineEdit;
    m_input->setObjectName(QStringLiteral("chatInput"));
    m_input->setPlaceholderText(QStringLiteral("Type a message…"));
    m_input->setFont(systemFont(14));
    m_input->setAccessibleName(QStringLiteral("Message"));
    m_input->setStyleSheet(QStringLiteral(
        "QLineEdit { background: white; border: 1px solid rgba(18, 52, 59, 40); border-radius: 7px;"
        " padding: 4px 8px; color: rgba(0, 0, 0, 217); }"
        "QLineEdit:focus { border: 1px solid rgba(255, 158, 28, 170); }"));
    connect(m_input, &QLineEdit::returnPressed, this, &ChatWindow::sendTapped);
    message->addWidget(m_input, 1);
    m_send = new QToolButton;
    m_send->setObjectName(QStringLiteral("chatSend"));
    m_send->setAutoRaise(true);
    m_send->setFocusPolicy(Qt::NoFocus);
    m_send->setIcon(Symbols::icon(QStringLiteral("arrow.up.circle.fill"), 26, Palette::amber()));
    m_send->setIconSize(QSize(26, 26));
    m_send->setFixedSize(26, 26);
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    connect(m_send, &QToolButton::clicked, this, &ChatWindow::sendTapped);
    message->addWidget(m_send);
    outer->addLayout(message);
}

void ChatWindow::setHeading(const QString& text) {
    m_heading->setText(text);
}

void ChatWindow::setLargerText(bool larger) {
    if (larger == m_largerText)
        return;
    m_largerText = larger;
    rebuild();
}

void ChatWindow::prefill(const QString& draft) {
    m_input->setText(draft);
    m_input->setFocus(Qt::OtherFocusReason);
    m_input->setCursorPosition(static_cast<int>(draft.size()));
    m_input->deselect();
}

// ---- Rows ------------------------------------------------------------------------------------------

void ChatWindow::update(const QList<Line>& lines) {
    m_current = lines;
    if (!m_shown.isEmpty()) {
        // Rows stay valid when the new list continues them, possibly after dropping its oldest lines:
        // find the new list's first line among the rows.
        const qsizetype drop = lines.isEmpty() ? -1 : m_shown.indexOf(lines.first().id);
        bool continues = drop >= 0 && lines.size() >= m_shown.size() - drop;
        for (qsizetype i = 0; continues && i + drop < m_shown.size(); ++i)
            continues = m_shown[i + drop] == lines[i].id;
        if (!continues) {
            rebuild();
            return;
        }
        for (qsizetype i = 0; i < drop; ++i)
            removeRow(0);
    }
    for (qsizetype i = m_shown.size(); i < lines.size(); ++i)
        appendRow(lines[i]);
    scrollToBottom();
}

void ChatWindow::rebuild() {
    m_rebuilding = true;
    while (!m_rows.empty())
        removeRow(m_rows.size() - 1);
    const QList<Line> lines = std::exchange(m_current, {});
    update(lines);
    m_rebuilding = false;
}

void ChatWindow::appendRow(const Line& line) {
    QWidget* row = line.who.kind == Line::Who::Kind::mind ? makeCouncilRow(line) : makeRow(line);
    row->setParent(m_document);
    m_lines->insertWidget(m_lines->count() - 1, row); // before the closing stretch
    m_rows.push_back(row);
    m_shown.push_back(line.id);
    if (auto* chip = row->findChild<VoiceChip*>(QStringLiteral("chosenChip")))
        chip->drawRing(!m_rebuilding);
}

void ChatWindow::removeRow(std::size_t index) {
    QWidget* row = m_rows[index];
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
    m_shown.removeAt(static_cast<qsizetype>(index));
    m_lines->removeWidget(row);
    delete row;
}

QWidget* ChatWindow::makeRow(const Line& line) {
    const int b = baseSize();
    const bool computer = line.who.kind == Line::Who::Kind::computer;
    QLabel* text = wrappingLabel(line.text, Qt::PlainText, systemFont(computer ? b - 2 : b),
                                 computer ? Glass::secondaryLabelColor() : Glass::labelColor());
    QString prefix;
    QColor background = Qt::transparent;
    switch (line.who.kind) {
    case Line::Who::Kind::person:
        prefix = QStringLiteral("You: ");
        background = withAlpha(Palette::amber(), 0.24);
        break;
    case Line::Who::Kind::assistant:
        prefix = QString(m_heading->text()).remove(QStringLiteral("Chat with ")) + QStringLiteral(": ");
        background = withAlpha(Glass::textBackgroundColor(), 0.55);
        break;
    default:
        prefix = QStringLiteral("Computer: ");
        break;
    }
    text->setAccessibleName(prefix + line.text);
    auto* bubble = new Bubble(text, background, m_largerText ? 300 : 270);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (line.who.kind == Line::Who::Kind::person)
        layout->addStretch(1);
    layout->addWidget(bubble);
    if (line.who.kind != Line::Who::Kind::person)
        layout->addStretch(1);
    return row;
}

QWidget* ChatWindow::makeCouncilRow(const Line& line) {
    const int b = baseSize();
    const Thought& thought = line.who.thought;
    const QString& n = thought.name;
    const QString& t = line.text;
    const QColor label = Glass::labelColor();
    const QColor secondary = Glass::secondaryLabelColor();

    if (thought.kind == Thought::Kind::heading) {
        QLabel* heading =
            wrappingLabel(QStringLiteral("✦ ") + t, Qt::PlainText, systemFont(b - 2, true), secondary);
        heading->setAccessibleName(QStringLiteral("Council: ") + t);
        return heading;
    }

    const bool large = thought.kind == Thought::Kind::answer || thought.kind == Thought::Kind::chosen;
    const int diameter = large ? (m_largerText ? 26 : 22) : (m_largerText ? 20 : 16);
    auto* chip = new VoiceChip(n, diameter, m_clock);
    QWidget* content = nullptr;
    QString accessible;
    int spacing = 8;
    switch (thought.kind) {
    case Thought::Kind::answer:
    case Thought::Kind::chosen: {
        const bool chosen = thought.kind == Thought::Kind::chosen;
        content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        QLabel* name = chosen ? styledLabel(run(n, systemFont(b - 3, true), secondary) +
                                                run(QStringLiteral("  ·  the council's answer"),
                                                    systemFont(b - 3), secondary),
                                            systemFont(b - 3))
                              : wrappingLabel(n, Qt::PlainText, systemFont(b - 3, true), secondary);
        column->addWidget(name);
        column->addWidget(wrappingLabel(t, Qt::PlainText, systemFont(chosen ? b : b - 1), label));
        accessible =
            chosen ? QString(QStringLiteral("The council's answer, from ") + n + QStringLiteral(": ") + t)
                   : QString(n + QStringLiteral(", in the council, answers: ") + t);
        if (chosen) {
            spacing = 12;
            chip->setObjectName(QStringLiteral("chosenChip"));
        }
        break;
    }
    case Thought::Kind::remark:
        content = styledLabel(run(n + QStringLiteral("  "), systemFont(b - 2, true), secondary) +
                                  run(t, systemFont(b - 2), secondary),
                              systemFont(b - 2));
        accessible = n + QStringLiteral(", in the council: ") + t;
        break;
    default: // step
        content = wrappingLabel(t, Qt::PlainText, systemFont(b - 1), label);
        accessible = QStringLiteral("Plan: ") + t;
        break;
    }
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    content->setSizePolicy(policy);

    QWidget* row = thought.kind == Thought::Kind::chosen ? new ChosenCard : new QWidget;
    auto* layout = new QHBoxLayout(row);
    if (thought.kind == Thought::Kind::chosen)
        layout->setContentsMargins(10, 8, 10, 8);
    else
        layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(chip, 0, Qt::AlignTop);
    layout->addWidget(content, 1);
    row->setAccessibleName(accessible);
    return row;
}

void ChatWindow::fitDocument() {
    m_lines->activate();
    const int width = m_scroll->viewport()->width();
    const int viewport = m_scroll->viewport()->height();
    int height = m_document->heightForWidth(width);
    // Rows that fit but for a pixel or two of the bottom margin need no scroll bar.
    if (height - viewport <= 2)
        height = viewport;
    m_document->resize(width, height);
}

bool ChatWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        fitDocument();
    else if (watched == m_document && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(
            this, [this] { fitDocument(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void ChatWindow::scrollToBottom() {
    fitDocument();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// ---- Sending and closing ----------------------------------------------------------------------------

void ChatWindow::sendTapped() {
    send();
}

void ChatWindow::closeTapped() {
    if (onClose)
        onClose();
}

void ChatWindow::send() {
    const QString text = m_input->text().trimmed();
    if (text.isEmpty())
        return;
    m_input->clear();
    if (onSend)
        onSend(text);
}

// ---- Opening and closing ----------------------------------------------------------------------------

void ChatWindow::animate(Platform::Duration duration, bool closing, QRect from, QRect to, double alphaFrom,
                         double alphaTo, std::function<void()> done) {
    ChatPanel* panel = m_panel.get();
    const auto step = [panel, from, to, alphaFrom, alphaTo](double v) {
        const auto mix = [v](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * v)); };
        panel->setCardGeometry(QRect(QPoint(mix(from.left(), to.left()), mix(from.top(), to.top())),
                                     QSize(mix(from.width(), to.width()), mix(from.height(), to.height()))));
        panel->setWindowOpacity(alphaFrom + (alphaTo - alphaFrom) * v);
    };
    // The card may be smaller than its minimum while it grows out of or shrinks into the book.
    panel->setMinimumSize(0, 0);
    const auto finished = [panel, closing, done = std::move(done)] {
        if (!closing)
            panel->keepMinimumSize();
        if (done)
            done();
    };
    m_animation.cancel();
    m_animation = Glass::animate(m_clock, panel, duration, closing ? Glass::closeCurve() : Glass::drawCurve(),
                                 step, finished);
}

void ChatWindow::open(std::optional<QRect> from, QRect to) {
    finishClose(); // a close still running ends here: its completion comes first
    m_isOpen = true;
    if (onOpening)
        onOpening();
    ChatPanel* panel = m_panel.get();
    const QRect start = from.value_or(to);
    const double alpha = from ? 0.35 : 0.0;
    m_animation.cancel();
    panel->setMinimumSize(0, 0); // the book on the stage is smaller than the card's minimum
    panel->setCardGeometry(start);
    panel->setWindowOpacity(alpha);
    panel->show();
    Platform::FloatingPanel::applyNativeHints(*panel);
    Platform::FloatingPanel::makeKey(*panel);
    QPointer<ChatWindow> self(this);
    animate(Platform::seconds(from ? Glass::kPageSeconds : 0.2), false, start, to, alpha, 1.0, [self] {
        if (!self)
            return;
        self->m_input->setFocus(Qt::OtherFocusReason);
        self->scrollToBottom();
    });
}

void ChatWindow::close(std::optional<QRect> to, std::function<void()> completion) {
    if (!m_isOpen) {
        if (completion)
            completion();
        return;
    }
    m_isOpen = false;
    const QRect from = cardFrame();
    m_pendingClose = std::move(completion);
    QPointer<ChatWindow> self(this);
    animate(Platform::seconds(to ? 0.32 : 0.15), true, from, to.value_or(from), 1.0, 0.0, [self] {
        if (!self)
            return;
        self->m_panel->hide();
        self->finishClose();
    });
}
