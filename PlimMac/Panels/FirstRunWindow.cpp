/*
 * Puts the onboarding card on screen and passes what the user does there to the set-up model. The
 * model's showing signal leads to present() or hide(); the first present() builds the window and
 * its QML view, and later ones reuse them. The card's last button and the window's close button
 * take separate paths, since just the button may start the talk. The single ticker follows the
 * window: present() restarts it, and hiding or closing stops it.
 */
#include "PlimMac/Panels/FirstRunWindow.h"

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Window/FrameCentring.h"
#include "PlimMac/Panels/FirstRunCard.h"
#include "PlimMac/Panels/GlassQml.h"
#include "PlimMac/Shared/Palette.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const QUrl kCard(QStringLiteral("qrc:/Tavrin/SetUp/FirstRunCard.qml"));

// The window; its close button is the controller's business.
class SetUpWindow final : public QWidget {
public:
    SetUpWindow()
        : QWidget(nullptr,
                  Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {}
    std::function<void()> onClose;
    Platform::FrameCentring* centring = new Platform::FrameCentring(*this); // a child of the window

protected:
    void closeEvent(QCloseEvent* event) override {
        if (onClose)
            onClose();
        QWidget::closeEvent(event);
    }
};

// A QPointer, because the owner may delete the controller as its child: the slot then turns null
// by itself, and show() has nothing to delete.
QPointer<FirstRunWindow>& currentSlot() {
    static QPointer<FirstRunWindow> slot;
    return slot;
}

} // namespace

FirstRunWindow::FirstRunWindow(FirstRun& setup, Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_setup(setup)
    , m_clock(clock) {
    connect(&m_setup, &FirstRun::showingSet, this, [this](bool showing) { showing ? present() : hide(); });
}

FirstRunWindow::~FirstRunWindow() {
    m_ticker.cancel();
}

FirstRunWindow& FirstRunWindow::show(std::function<void()> onBegin, QObject* owner, Platform::Clock& clock) {
    // The old controller goes before the new one is made, so the two are never connected to the
    // shared model together.
    delete currentSlot().data();
    auto* controller = new FirstRunWindow(FirstRun::shared(), clock, owner);
    controller->onBegin = std::move(onBegin);
    currentSlot() = controller;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, controller, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            FirstRun::shared().refresh();
    });
    if (!FirstRun::shared().done())
        controller->present();
    return *controller;
}

FirstRunWindow* FirstRunWindow::current() {
    return currentSlot().data();
}

QWidget* FirstRunWindow::window() const {
    return m_window.get();
}

void FirstRunWindow::makeWindow() {
    // The guarded pointer makes a finish that arrives after the controller is gone do nothing.
    m_card = std::make_unique<FirstRunCard>(m_setup, [self = QPointer<FirstRunWindow>(this)] {
        if (self)
            self->cardFinished();
    });
    auto window = std::make_unique<SetUpWindow>();
    window->onClose = [this] { windowClosed(); };
    window->setObjectName(QStringLiteral("setUpWindow"));
    window->setWindowTitle(QStringLiteral("Set Up Tavrin"));
    window->setFixedSize(kWidth, kHeight);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Palette::paper());
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    m_engine = GlassQml::engine();
    QQmlEngine& engine = *m_engine;
    m_view = new QQuickWidget(&engine, window.get());
    m_view->setObjectName(QStringLiteral("setUpCard"));
    m_view->setClearColor(Palette::paper());
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    m_view->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    auto* component = new QQmlComponent(&engine, kCard, m_view);
    // The card goes in as an initial property, so the QML's bindings find it at their first
    // evaluation. A component that is not ready and a root that is not a QQuickItem both reach the
    // log branch; deleting a null root there does nothing.
    QObject* made = component->isReady()
                        ? component->createWithInitialProperties(
                              {{QStringLiteral("card"), QVariant::fromValue<QObject*>(m_card.get())}})
                        : nullptr;
    if (auto* root = qobject_cast<QQuickItem*>(made)) {
        QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
        m_view->setContent(kCard, component, root);
    } else {
        delete made;
        Platform::SystemLog::error(
            QStringLiteral("Panels"),
            QStringLiteral("The set-up card did not load: %1").arg(component->errorString()));
    }
    m_window = std::move(window);
}

void FirstRunWindow::present() {
    if (!m_window)
        makeWindow();
    m_setup.refresh();
    // A window already on screen stays where the user moved it. The cast holds because
    // makeWindow() alone fills m_window, with a SetUpWindow.
    if (!m_window->isVisible())
        static_cast<SetUpWindow*>(m_window.get())->centring->centre();
    m_window->show();
    m_window->raise();
    if (activates) {
        m_window->activateWindow();
        m_view->setFocus();
    }
    m_ticker.cancel();
    m_ticker = m_clock.callEvery(kRecheck, this, [this] { m_setup.refresh(); });
}

void FirstRunWindow::hide() {
    m_ticker.cancel();
    if (m_window)
        m_window->hide();
}

// Runs inside the close event, whose normal handling hides the window, so this deals with the
// ticker and the model only.
void FirstRunWindow::windowClosed() {
    m_ticker.cancel();
    if (m_setup.done())
        m_setup.setShowing(false);
    else
        m_setup.finish();
}

void FirstRunWindow::cardFinished() {
    // Read before finish() can change it: a card reopened after set-up gives true here, so its
    // button starts no second talk.
    const bool wasDone = m_setup.done();
    m_setup.finish();
    hide();
    if (!wasDone && onBegin)
        onBegin();
}
