#include "PlimMac/Panels/CardPresenter.h"

#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Panels/GlassQml.h"
#include "PlimMac/Shared/GlassStyle.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <algorithm>
#include <cmath>

namespace {

// The card's view. A Qt Quick widget loses its items when it moves into another window, so the card
// goes into the view only once the view is in its panel and shown.
class QmlCardView final : public QQuickWidget {
public:
    explicit QmlCardView(std::shared_ptr<QQmlEngine> engine)
        : QQuickWidget(engine.get(), nullptr)
        , m_engine(std::move(engine)) {
        setAttribute(Qt::WA_AlwaysStackOnTop);
        setAttribute(Qt::WA_TranslucentBackground);
        setClearColor(Qt::transparent);
        setResizeMode(QQuickWidget::SizeRootObjectToView);
    }
    ~QmlCardView() override {
        if (m_pending)
            delete m_root;
    }

    void hold(const QUrl& url, QQmlComponent* component, QQuickItem* root) {
        m_url = url;
        m_component = component;
        m_root = root;
        m_pending = true;
    }

protected:
    void showEvent(QShowEvent* event) override {
        if (std::exchange(m_pending, false))
            setContent(m_url, m_component, m_root);
        // Set again once the view is in its panel and shown: the colour set when the view was made is
        // lost by then (Qt 6.4), and the room around the card showed as an opaque white box under a
        // compositor.
        setClearColor(Qt::transparent);
        QQuickWidget::showEvent(event);
    }

private:
    std::shared_ptr<QQmlEngine> m_engine; // the engine lives while the card does
    QUrl m_url;
    QQmlComponent* m_component = nullptr;
    QQuickItem* m_root = nullptr;
    bool m_pending = false;
};

// Runs the polish pass of every item under `item`, the innermost first.
void polishTree(QQuickItem* item) {
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        polishTree(child);
    item->ensurePolished();
}

} // namespace

namespace CardPresenter {

CardMaker qmlCard(const QUrl& source, const QVariantMap& properties) {
    return [source, properties](int maxHeight) {
        const std::shared_ptr<QQmlEngine> held = GlassQml::engine();
        QQmlEngine& engine = *held;
        const QMargins room = Glass::cardShadowMargins().toMargins();
        auto view = std::make_unique<QmlCardView>(held);

        const QUrl host(QStringLiteral("qrc:/Tavrin/Glass/CardHost.qml"));
        auto* hostComponent = new QQmlComponent(&engine, host, view.get());
        auto* root = qobject_cast<QQuickItem*>(hostComponent->createWithInitialProperties({
            {QStringLiteral("maxHeight"), std::max(0, maxHeight - room.top() - room.bottom())},
            {QStringLiteral("leftRoom"), room.left()},
            {QStringLiteral("topRoom"), room.top()},
            {QStringLiteral("rightRoom"), room.right()},
            {QStringLiteral("bottomRoom"), room.bottom()},
        }));
        QQmlComponent cardComponent(&engine, source);
        // (Qt 6.4 crashes when a component with errors is asked to create with initial properties.)
        QObject* made =
            root && cardComponent.isReady() ? cardComponent.createWithInitialProperties(properties) : nullptr;
        auto* card = qobject_cast<QQuickItem*>(made);
        if (!card) {
            Platform::SystemLog::error(QStringLiteral("Panels"),
                                       QStringLiteral("The card %1 did not load: %2")
                                           .arg(source.toString(), root ? cardComponent.errorString()
                                                                        : hostComponent->errorString()));
            delete made;
            delete root;
            return CardView{std::move(view), QSize(0, 0), room};
        }
        card->setParent(root); // the host owns the card, and the view the host
        QQmlEngine::setObjectOwnership(card, QQmlEngine::CppOwnership);
        QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
        root->setProperty("card", QVariant::fromValue(card));
        // Layouts size themselves (and wrap their text) in polish passes, which a view that is not yet
        // on screen never had: run them now, until the size settles (nested layouts take a few), so the
        // measured size is the size the card will have.
        for (int pass = 0; pass < 8; ++pass) {
            const QSizeF before(root->implicitWidth(), root->implicitHeight());
            polishTree(root);
            if (QSizeF(root->implicitWidth(), root->implicitHeight()) == before)
                break;
        }
        view->hold(host, hostComponent, root);
        const QSize full(static_cast<int>(std::ceil(root->implicitWidth())),
                         static_cast<int>(std::ceil(root->implicitHeight())));
        view->resize(full);
        // The corners of the card's glass, which the window takes as its shape without a compositor.
        const int corners = static_cast<int>(std::lround(root->property("cornerRadius").toDouble()));
        return CardView{std::move(view), full.shrunkBy(room), room, corners};
    };
}

CardMaker qmlCard(const QUrl& source, std::function<std::unique_ptr<QObject>()> makeModel) {
    return [source, makeModel = std::move(makeModel)](int maxHeight) {
        std::unique_ptr<QObject> model = makeModel();
        QObject* shared = model.get();
        CardView made = qmlCard(source, {{QStringLiteral("model"), QVariant::fromValue(shared)}})(maxHeight);
        model.release()->setParent(made.view.get()); // destroyed after the view's QML items
        return made;
    };
}

} // namespace CardPresenter
