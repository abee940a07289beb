#pragma once
// Portrait: the small round picture of a character that the cards show where a character is named
// (the onboarding card, the menu card, the locker sheet). A pale disc with a thin outline holding the
// character's portrait image, or the first letter of its stock title when the resources have none,
// optionally marked with the kit's hand-drawn amber ring, which draws itself in over 0.87 s when the
// portrait comes on screen (at once when still).
//
// Images: "portraits/<kind>.png" in the resources, else "<kind>.png" at their top level; each decoded
// once per process (only successful loads are kept; a missing or broken file is looked for again at the
// next drawing and the letter shows meanwhile). Our own renders of each character, made by
// tools/portraitgen (`make assets`). A kind that could reach outside the resources (empty, or holding
// "/" or "..", or starting with ".") has no image.
//
// In QML (module Tavrin.Panels, PanelsQml.h): Portrait { kind; size; circled; still }. The painted
// item leaves room around the portrait for the ring, which reaches beyond it.
//
// Threads: main thread only (the cache has no lock).

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <optional>

namespace Portrait {

// Where `kind`'s image is under `resourcesFolder`; nothing when neither file exists or the kind is
// refused.
std::optional<QString> imagePath(const QString& kind, const QString& resourcesFolder);
// The decoded portrait image of `kind` from the program's resources, or nothing.
std::optional<QImage> image(const QString& kind);
// The first character of the stock title of `kind`'s cast member (the built-in robot's when `kind`
// names none); empty when that title is empty.
QString initial(const QString& kind);

} // namespace Portrait

// The painting of one portrait: the portrait `size` across, centred in this item (which is larger, for
// the ring), with the ring drawn to `drawn` (0…1) when `circled`.
class PortraitPainter : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(bool circled READ circled WRITE setCircled NOTIFY changed)
    Q_PROPERTY(double drawn READ drawn WRITE setDrawn NOTIFY changed)
public:
    explicit PortraitPainter(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    [[nodiscard]] QString kind() const { return m_kind; }
    void setKind(const QString& kind);
    [[nodiscard]] double size() const { return m_size; }
    void setSize(double size);
    [[nodiscard]] bool circled() const { return m_circled; }
    void setCircled(bool circled);
    [[nodiscard]] double drawn() const { return m_drawn; }
    void setDrawn(double drawn);

Q_SIGNALS:
    void changed();

private:
    void changedNow();

    QString m_kind;
    double m_size = 0;
    bool m_circled = false;
    double m_drawn = 0;
};
