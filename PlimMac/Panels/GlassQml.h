#pragma once
// GlassQml: the glass style kit for the QML cards, as the QML module "Tavrin.Glass" 1.0:
//
//   GlassPalette  singleton: paper, cream, ink, amber, green (the colours of Palette.h; QtQuick has
//                 a "Palette" of its own)
//   GlassCard     the card background (cornerRadius); put it behind a card's content, it fills its item
//   GlassCapsule  a capsule behind its children (filled: ink; else glass with a shadow)
//   HoverLift     a button whose content grows to 1.04 under the pointer and shrinks to 0.96 pressed
//   Pill          HoverLift with a symbol and a title on a capsule (title, symbol, filled; clicked)
//   Knob          a switch's knob (on, still); draws the state, takes no input
//   LiveDot       a status dot (on, still) that breathes while lit and moving
//   MarkerRing    the hand-drawn ring around its item (noiseKey, strokeColor, lineWidth, fillColor,
//                 roundCaps); it reaches beyond its item, so leave room around it
//   Symbol        a shipped symbol by name (name, color), see Symbols.h
//   TextStyle     singleton: the cards' text sizes (caption2 … title2)
//   CardHost      hosts a card for a card panel (CardPresenter.h)
//
// The painted pieces (GlassCard's and GlassCapsule's surface, MarkerRing, Symbol) draw with the same
// C++ functions as the widget windows (GlassStyle.h, RingPath.h, Symbols.h), so both look alike.
// Every piece that moves honours `still`, which the cards set from reduce motion. Text in the pieces is
// plain text (Text.PlainText): outside text is never read as markup.
//
// engine() is the one QML engine of the cards while anything holds it: made at the first hold with the
// module registered, and deleted once the last hold goes (when the event loop next turns, so a view that
// lets go of it in its destructor is gone by then). While no card exists, the memory of the engine's
// compiled QML, its script heap and its singletons goes back; the next card makes the engine again.
// Threads: main thread only.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <cstdint>
#include <memory>

class QQmlEngine;

namespace GlassQml {

// Registers "Tavrin.Glass" 1.0 (once; later calls do nothing).
void registerTypes();
// A hold on the cards' shared engine, with the module registered and its files importable. Keep it for
// as long as anything made from the engine lives.
std::shared_ptr<QQmlEngine> engine();

} // namespace GlassQml

// (Not final: QML derives from the types it makes.)

// The painted surface of GlassCard and GlassCapsule. The surface paints its shape inset by the room its
// shadow needs (leftRoom … bottomRoom), so the QML wrappers place it that much outside their item.
// `Shape` paints only the card's rounded shape, opaque and without room: the mask that clips a scrolling
// card (CardHost).
class GlassSurface : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(double leftRoom READ leftRoom NOTIFY kindChanged)
    Q_PROPERTY(double topRoom READ topRoom NOTIFY kindChanged)
    Q_PROPERTY(double rightRoom READ rightRoom NOTIFY kindChanged)
    Q_PROPERTY(double bottomRoom READ bottomRoom NOTIFY kindChanged)
public:
    enum class Kind { Card, Capsule, FilledCapsule, Shape };
    Q_ENUM(Kind)

    explicit GlassSurface(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    [[nodiscard]] Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    [[nodiscard]] double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    [[nodiscard]] double leftRoom() const;
    [[nodiscard]] double topRoom() const;
    [[nodiscard]] double rightRoom() const;
    [[nodiscard]] double bottomRoom() const;

Q_SIGNALS:
    void kindChanged();
    void cornerRadiusChanged();

private:
    Kind m_kind = Kind::Card;
    double m_cornerRadius = 20;
};

// The ring of MarkerRing, painted for the ring's own rectangle (ringWidth × ringHeight) centred in this
// larger item.
class RingPainter : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(qint64 noiseKey READ noiseKey WRITE setNoiseKey NOTIFY changed)
    Q_PROPERTY(double ringWidth READ ringWidth WRITE setRingWidth NOTIFY changed)
    Q_PROPERTY(double ringHeight READ ringHeight WRITE setRingHeight NOTIFY changed)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY changed)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
    Q_PROPERTY(bool roundCaps READ roundCaps WRITE setRoundCaps NOTIFY changed)
public:
    explicit RingPainter(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    [[nodiscard]] qint64 noiseKey() const { return m_noiseKey; }
    void setNoiseKey(qint64 noiseKey);
    [[nodiscard]] double ringWidth() const { return m_ringWidth; }
    void setRingWidth(double width);
    [[nodiscard]] double ringHeight() const { return m_ringHeight; }
    void setRingHeight(double height);
    [[nodiscard]] QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& colour);
    [[nodiscard]] double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);
    [[nodiscard]] QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& colour);
    // Round line caps and joins instead of flat caps and mitred joins.
    [[nodiscard]] bool roundCaps() const { return m_roundCaps; }
    void setRoundCaps(bool round);

Q_SIGNALS:
    void changed();

private:
    void changedNow();

    qint64 m_noiseKey = 0;
    double m_ringWidth = 0;
    double m_ringHeight = 0;
    QColor m_strokeColor;
    double m_lineWidth = 1;
    QColor m_fillColor = Qt::transparent;
    bool m_roundCaps = false;
};

// A shipped symbol, drawn at the item's size in `color`.
class SymbolItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
public:
    explicit SymbolItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString& name);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor& colour);

Q_SIGNALS:
    void changed();

private:
    QString m_name;
    QColor m_color;
};

// The GlassPalette singleton.
class GlassPalette : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor paper READ paper CONSTANT)
    Q_PROPERTY(QColor cream READ cream CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
public:
    using QObject::QObject;
    [[nodiscard]] static QColor paper();
    [[nodiscard]] static QColor cream();
    [[nodiscard]] static QColor ink();
    [[nodiscard]] static QColor amber();
    [[nodiscard]] static QColor green();
    // `colour` at opacity `alpha` (0…1).
    Q_INVOKABLE static QColor withAlpha(QColor colour, double alpha);
};
