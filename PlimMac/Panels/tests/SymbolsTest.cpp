// The symbol table the panels and the rail draw their symbols from.

#include "PlimMac/Panels/Symbols.h"

#include <QImage>
#include <gtest/gtest.h>

TEST(Symbols, EveryNameInTheTableDrawsAndUnknownNamesDrawNothing) {
    const auto painted = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        return n;
    };
    ASSERT_FALSE(Symbols::names().isEmpty());
    for (const QString& name : Symbols::names()) {
        const QImage image = Symbols::image(name, 24, Qt::red);
        EXPECT_GT(painted(image), 20) << name.toStdString();
        EXPECT_EQ(image.pixelColor(12, 12).alpha() > 0 ? image.pixelColor(12, 12).red() : 255, 255);
    }
    const QImage unknown = Symbols::image(QStringLiteral("no.such.symbol"), 24, Qt::red);
    EXPECT_EQ(unknown.size(), QSize(24, 24));
    EXPECT_EQ(painted(unknown), 0);
    EXPECT_FALSE(Symbols::resource(QStringLiteral("no.such.symbol")));
}
