#pragma once
// PairWindow: the "Pair a Phone" window, where the user links a phone: the pairing URL as a QR code for
// the phone's camera, the check code the phone shows too, the link's live status, a warning about who
// may scan the code, and the buttons "New Code (Unlinks Phones)" and "Done".
//
// Made once by the shell; the window is built the first time it is shown and kept for the life of the
// process: "Done", Return, Escape and the title bar's close button only hide it. The shell shows it
// with the current pairing, shows it again after `onNewCode` has made a new one, and refreshes it
// whenever the link host reports a change.
//
// Layout (380 × 580, paper background, ink text, one centred column):
//     "Talk from your phone"                       heading
//     how to scan                                  wrapping text
//     [QR code, 240 × 240]                         accessible name "Pairing code for your phone's camera"
//     "Your phone will show the code  ABC-DEF"     the check code in bold monospace
//     status line                                  e.g. "No phone connected"
//     who may scan it                              wrapping text
//     [New Code (Unlinks Phones)] [Done]
//
// Threads: main thread only. Ownership: owns its window.

#include "PlimMac/Link/LinkPairing.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace Platform {
class FrameCentring;
}

class PairWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 580;
    static constexpr int kCodeSide = 240;

    explicit PairWindow(QObject* parent = nullptr);
    ~PairWindow() override;

    // Builds the window if needed, fills every view from `pairing` and `status`, centres it on the
    // primary screen and brings it to the front with the keyboard.
    void show(const LinkPairing& pairing, const QString& status);
    // Updates a visible window in place: the code and check code when a pairing is given, the status
    // always. A hidden window is left alone (the next show() fills it).
    void refresh(const std::optional<LinkPairing>& pairing, const QString& status);

    // The buttons' actions.
    void newCode(); // calls onNewCode
    void close();   // hides the window

    std::function<void()> onNewCode;

    // The QR code (error correction M, 8-bit mode, a four-module quiet zone) of `text`'s UTF-8 bytes,
    // black on white, each module `scale` pixels; a null image when the text does not fit a QR code.
    static QImage qrImage(const QString& text, int scale = 10);
    // The check-code line as rich text: "Your phone will show the code  " then the code in bold
    // monospace. The code is escaped, so any text is shown as it stands.
    static QString checkCodeText(const QString& code);

    // The window and its views, once built (for the shell's wiring and for tests).
    [[nodiscard]] QWidget* window() const { return m_window.get(); }
    [[nodiscard]] QLabel* codeView() const { return m_code; }
    [[nodiscard]] QLabel* checkView() const { return m_check; }
    [[nodiscard]] QLabel* statusView() const { return m_status; }
    [[nodiscard]] QPushButton* newCodeButton() const { return m_newCodeButton; }
    [[nodiscard]] QPushButton* doneButton() const { return m_doneButton; }

private:
    void buildWindow();
    void fill(const LinkPairing& pairing);

    std::unique_ptr<QWidget> m_window;
    Platform::FrameCentring* m_centring = nullptr; // a child of m_window: centres it, frame and all
    QLabel* m_status = nullptr;
    QLabel* m_code = nullptr;
    QLabel* m_check = nullptr;
    QPushButton* m_newCodeButton = nullptr;
    QPushButton* m_doneButton = nullptr;
};
