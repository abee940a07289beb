#pragma once
// Compositor: whether a compositing manager draws the desktop, so that the see-through parts of our
// translucent windows show what lies beneath. Without one, X11 shows a translucent window's clear pixels
// as black: the windows then cut themselves to what they draw (QWidget::setMask, the SHAPE extension's
// bounding region).
//
// On X11 a compositing manager owns the selection `_NET_WM_CM_S<screen>` of the default screen. The
// watch asks for its owner once and then hears every change of owner (XFIXES selection events): a
// compositor that starts or stops is noticed at once. Other platforms (Wayland) always compose:
// `active()` is true there and never changes.
//
// Ownership: one shared watch for the process (shared()), made on first use after the application
// object. Threads: main thread only.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

namespace Platform {

class Compositor final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static Compositor& shared();
    ~Compositor() override;

    [[nodiscard]] bool active() const { return m_active; }

Q_SIGNALS:
    // The compositing manager came (true) or went (false).
    void changed(bool active);

protected:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    Compositor();
    // Asks the X server for the selection's owner now; emits changed() when that differs.
    void refresh();

    bool m_active = true;
    std::uint32_t m_selection = 0; // the _NET_WM_CM_S<n> atom, 0 off X11
    std::uint8_t m_firstEvent = 0; // XFIXES' first event code
};

} // namespace Platform
