#include "PlimMac/Link/PairWindow.h"

#include "Platform/Window/FrameCentring.h"
#include "PlimMac/Shared/Palette.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <qrencode.h>

namespace {

constexpr int kQuietZone = 4; // modules of white around the code, as scanners expect

QColor inkWithAlpha(double alpha) {
    QColor colour = Palette::ink();
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QLabel* makeLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& colour,
                  QWidget* parent, int wrapWidth = 0) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignHCenter);
    if (wrapWidth > 0) {
        label->setWordWrap(true);
        label->setFixedWidth(wrapWidth);
    }
    return label;
}

// A code of one pixel per module scaled up to fill the square view. Nearest-neighbour scaling keeps
// the module edges sharp; modules differ by at most one pixel, which cameras and decoders take in stride.
QPixmap fitted(const QImage& code, int side, qreal pixelRatio) {
    if (code.isNull())
        return {};
    const int devicePixels = qRound(side * pixelRatio);
    QPixmap pixmap = QPixmap::fromImage(
        code.scaled(devicePixels, devicePixels, Qt::KeepAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

} // namespace

PairWindow::PairWindow(QObject* parent)
    : QObject(parent) {}

PairWindow::~PairWindow() = default;

QImage PairWindow::qrImage(const QString& text, int scale) {
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&::QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        &::QRcode_free);
    if (!code || scale < 1)
        return {};
    const int modules = code->width + 2 * kQuietZone;
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if ((code->data[y * code->width + x] & 1) == 0)
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar* line = image.scanLine((y + kQuietZone) * scale + dy);
                std::fill_n(line + (x + kQuietZone) * scale, scale, uchar(0));
            }
        }
    }
    return image;
}

QString PairWindow::checkCodeText(const QString& code) {
    const QString ink = Palette::ink().name();
    return QStringLiteral(
               "<span style=\"font-size:14px; color:%1\">Your phone will show the code&nbsp;&nbsp;</span>"
               "<span style=\"font-family:monospace; font-size:18px; font-weight:bold; color:%1\">%2</span>")
        .arg(ink, code.toHtmlEscaped());
}

void PairWindow::buildWindow() {
    m_window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                      Qt::WindowCloseButtonHint);
    QWidget* window = m_window.get();
    window->setObjectName(QStringLiteral("pairWindow"));
    window->setWindowTitle(QStringLiteral("Pair a Phone"));
    window->setFixedSize(kWidth, kHeight);
    m_centring = new Platform::FrameCentring(*window); // a child of the window
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Palette::paper());
    palette.setColor(QPalette::WindowText, Palette::ink());
    palette.setColor(QPalette::ButtonText, Palette::ink());
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    auto* column = new QVBoxLayout(window);
    column->setSpacing(14);
    column->setContentsMargins(24, 22, 24, 20);
    column->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    column->addWidget(
        makeLabel(QStringLiteral("Talk from your phone"), 20, QFont::DemiBold, Palette::ink(), window), 0,
        Qt::AlignHCenter);
    column->addWidget(
        makeLabel(QStringLiteral("Open the Camera on your iPhone or Android phone and point it at this "
                                 "code. Tavrin opens and links to this computer. From then on your phone "
                                 "can use this computer's helper, council and plans, as long as Tavrin "
                                 "is open here."),
                  13, QFont::Normal, inkWithAlpha(0.8), window, 332),
        0, Qt::AlignHCenter);

    m_code = new QLabel(window);
    m_code->setObjectName(QStringLiteral("pairCode"));
    m_code->setFixedSize(kCodeSide, kCodeSide);
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setAccessibleName(QStringLiteral("Pairing code for your phone's camera"));
    column->addWidget(m_code, 0, Qt::AlignHCenter);

    m_check = new QLabel(window);
    m_check->setObjectName(QStringLiteral("pairCheck"));
    m_check->setTextFormat(Qt::RichText); // only checkCodeText's own markup, the code escaped
    m_check->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_check, 0, Qt::AlignHCenter);

    m_status = makeLabel(QString(), 12, QFont::Medium, inkWithAlpha(0.65), window);
    m_status->setObjectName(QStringLiteral("pairStatus"));
    column->addWidget(m_status, 0, Qt::AlignHCenter);

    column->addWidget(
        makeLabel(QStringLiteral("Anyone who scans this code can ask Tavrin to work this computer. Show "
                                 "it only to your own phone, and link only if the phone shows the same "
                                 "code."),
                  11, QFont::Normal, inkWithAlpha(0.6), window, 332),
        0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_newCodeButton = new QPushButton(QStringLiteral("New Code (Unlinks Phones)"), window);
    m_newCodeButton->setObjectName(QStringLiteral("pairNewCode"));
    m_doneButton = new QPushButton(QStringLiteral("Done"), window);
    m_doneButton->setObjectName(QStringLiteral("pairDone"));
    m_doneButton->setDefault(true);
    const QString ink = Palette::ink().name();
    const QString paper = Palette::paper().name();
    m_newCodeButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1; border-radius: 7px; "
                       "padding: 5px 12px; } QPushButton:pressed { background: %3; }")
            .arg(ink, paper, Palette::paper().darker(108).name()));
    m_doneButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %2; background: %1; border: 1px solid %1; border-radius: 7px; "
                       "padding: 5px 22px; font-weight: 600; } QPushButton:pressed { background: %3; }")
            .arg(ink, paper, Palette::ink().lighter(130).name()));
    buttons->addWidget(m_newCodeButton);
    buttons->addWidget(m_doneButton);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);

    QObject::connect(m_newCodeButton, &QPushButton::clicked, this, [this] { newCode(); });
    QObject::connect(m_doneButton, &QPushButton::clicked, this, [this] { close(); });
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] { close(); });
    }
}

void PairWindow::fill(const LinkPairing& pairing) {
    m_code->setPixmap(fitted(qrImage(pairing.pairURL(), 1), kCodeSide, m_code->devicePixelRatioF()));
    m_check->setText(checkCodeText(pairing.checkCode()));
}

void PairWindow::show(const LinkPairing& pairing, const QString& status) {
    if (!m_window)
        buildWindow();
    fill(pairing);
    m_status->setText(status);
    m_centring->centre();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PairWindow::refresh(const std::optional<LinkPairing>& pairing, const QString& status) {
    if (!m_window || !m_window->isVisible())
        return;
    if (pairing)
        fill(*pairing);
    m_status->setText(status);
}

void PairWindow::newCode() {
    if (onNewCode)
        onNewCode();
}

void PairWindow::close() {
    if (m_window)
        m_window->hide();
}
