#include "PlimMac/Panels/Portrait.h"

#include "Platform/Paths/Paths.h"
#include "PlimMac/Shared/Cast.h"
#include "PlimMac/Shared/Palette.h"
#include "PlimMac/Shared/RingPath.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <map>

namespace Portrait {

std::optional<QString> imagePath(const QString& kind, const QString& resourcesFolder) {
    // Only plain names: a kind from the settings or the cast file never reaches outside the resources.
    if (kind.isEmpty() || kind.contains(QLatin1Char('/')) || kind.contains(QStringLiteral("..")) ||
        kind.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QDir folder(resourcesFolder);
    const QString name = kind + QStringLiteral(".png");
    for (const QString& path : {folder.filePath(QStringLiteral("portraits/") + name), folder.filePath(name)})
        if (QFileInfo::exists(path))
            return path;
    return std::nullopt;
}

std::optional<QImage> image(const QString& kind) {
    static std::map<QString, QImage> cache;
    if (const auto found = cache.find(kind); found != cache.end())
        return found->second;
    const std::optional<QString> path = imagePath(kind, Platform::Paths::resources());
    if (!path)
        return std::nullopt;
    const QImage picture(*path);
    if (picture.isNull())
        return std::nullopt;
    cache.emplace(kind, picture);
    return picture;
}

QString initial(const QString& kind) {
    const std::optional<Cast::Member> member = Cast::member(kind);
    const QString title = member ? member->title : Cast::defaultMembers().front().title;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? title.left(end) : QString();
}

} // namespace Portrait

PortraitPainter::PortraitPainter(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void PortraitPainter::changedNow() {
    update();
    Q_EMIT changed();
}

void PortraitPainter::setKind(const QString& kind) {
    if (kind != m_kind) {
        m_kind = kind;
        changedNow();
    }
}
void PortraitPainter::setSize(double size) {
    if (size != m_size) {
        m_size = size;
        changedNow();
    }
}
void PortraitPainter::setCircled(bool circled) {
    if (circled != m_circled) {
        m_circled = circled;
        changedNow();
    }
}
void PortraitPainter::setDrawn(double drawn) {
    drawn = std::clamp(drawn, 0.0, 1.0);
    if (drawn != m_drawn) {
        m_drawn = drawn;
        changedNow();
    }
}

void PortraitPainter::paint(QPainter* painter) {
    if (m_size <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = boundingRect().center();
    const QRectF frame(centre.x() - m_size / 2, centre.y() - m_size / 2, m_size, m_size);
    QPainterPath disc;
    disc.addEllipse(frame);
    painter->fillPath(disc, QColor::fromRgbF(1, 1, 1, 0.75f));

    if (const auto picture = Portrait::image(m_kind)) {
        // Scaled to fill the circle, keeping its aspect ratio; painted as the disc's brush, so the circle's
        // edge is antialiased (a clip is not).
        const QSizeF filled = QSizeF(picture->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        QBrush brush(*picture);
        brush.setTransform(
            QTransform::fromTranslate(centre.x() - filled.width() / 2, centre.y() - filled.height() / 2)
                .scale(filled.width() / picture->width(), filled.height() / picture->height()));
        painter->fillPath(disc, brush);
    } else {
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setStyleHint(QFont::Serif);
        font.setPixelSize(std::max(1, static_cast<int>(0.42 * m_size)));
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(Palette::ink());
        painter->drawText(frame, Qt::AlignCenter, Portrait::initial(m_kind));
    }

    QColor outline = Palette::ink();
    outline.setAlphaF(0.1f);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(frame);

    if (m_circled && m_drawn > 0) {
        const double ringSide = 0.92 * m_size;
        const auto ring = RingPath::points(0, true, centre.x(), centre.y(), 0.6 * ringSide);
        QPen pen(Palette::amber(), std::max(0.05 * m_size, 2.4), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->strokePath(RingPath::partial(ring, m_drawn), pen);
    }
}
