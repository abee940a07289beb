// The screen marker and the screen capture on a real X server (the `gui` label).

#include "ComputerTestSupport.h"
#include "Platform/Clock/QtClock.h"
#include "Platform/ScreenCapture/X11ScreenCapture.h"
#include "PlimMac/Computer/ScreenMarker.h"
#include "PlimMac/Shared/Palette.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// Where pictures of these tests are kept for a person to look at ($TAVRIN_TEST_PICTURES), if anywhere.
void keep(const QImage& image, const char* name) {
    const QString folder = qEnvironmentVariable("TAVRIN_TEST_PICTURES");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

bool near(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int countNear(const QImage& image, const QColor& colour, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += near(image.pixelColor(x, y), colour) ? 1 : 0;
    return n;
}

} // namespace

TEST(ScreenMarkerOnScreen, CirclesThePointWithTheRingAndTheLabel) {
    Platform::Defaults::standard().remove(QStringLiteral("reduceMotion"));
    Platform::ManualClock clock;
    ScreenMarker marker(clock);
    const auto point = marker.show(QStringLiteral("Save button"), 0.5, 0.5);
    ASSERT_TRUE(point);
    QWidget* panel = marker.panel();
    ASSERT_TRUE(waitUntil([&] { return panel->windowHandle() && panel->windowHandle()->isExposed(); }, 5000));
    clock.advanceSeconds(0.5); // mid-draw, pencil on the ring
    QCoreApplication::processEvents();
    keep(panel->grab().toImage(), "marker-drawing.png");

    clock.advanceSeconds(0.8); // drawn, pill shown, pencil gone
    QCoreApplication::processEvents();
    const QImage drawn = panel->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    keep(drawn, "marker.png");
    ASSERT_EQ(drawn.size() / drawn.devicePixelRatio(), QSize(420, 300));

    // The ring: amber on its left and right, nothing in its middle or in the corners.
    const double scale = drawn.devicePixelRatio();
    const auto at = [&](double x, double y) {
        return QRect(QPointF(x * scale - 4, y * scale - 4).toPoint(), QSize(9, 9));
    };
    EXPECT_GT(countNear(drawn, Palette::amber(), at(210 - 44 * 1.3, 150)), 5);
    EXPECT_GT(countNear(drawn, Palette::amber(), at(210 + 44 * 1.3, 150)), 5);
    EXPECT_EQ(qAlpha(drawn.pixel(at(210, 150).center())), 0);
    EXPECT_EQ(qAlpha(drawn.pixel(2, 2)), 0);
    // The label pill hangs under the ring in paper colour.
    EXPECT_GT(countNear(drawn, Palette::paper(), QRect(QPoint(150, 212) * scale, QSize(120, 20) * scale)),
              50);

    // On screen the panel sits centred on the point and lets the mouse through.
    EXPECT_EQ(panel->frameGeometry().topLeft() + QPoint(210, 150), point->toPoint());
    EXPECT_TRUE(panel->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));

    clock.advanceSeconds(4);
    EXPECT_EQ(marker.panel(), nullptr) << "it hides by itself";
}

TEST_F(ComputerHandsFixture, AScreenQuestionSendsThePictureOfTheRealScreen) {
    ComputerHands real(clock, Platform::ScreenCapture::system(), desktop);
    engines.install(QStringLiteral("codex"));
    Vossamar::ClientToolCallEvent call{QStringLiteral("look_at_screen"), QStringLiteral("c"),
                                       "{\"question\":\"what is open?\"}", 1, true};
    const auto outcome = QCoro::waitFor(real.handleTool(call));
    EXPECT_FALSE(outcome.isError) << outcome.text.toStdString();
    ASSERT_NE(real.job(), nullptr);
    const QString picture = real.job()->image.value_or(QString());
    QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(QImageReader(picture).size(), screen->geometry().size() * screen->devicePixelRatio());
    ASSERT_TRUE(waitUntil([&] { return real.job() == nullptr; }, 5000));
    EXPECT_EQ(engines.runs(QStringLiteral("codex")).value(0).argv.value(3),
              QStringLiteral("--skip-git-repo-check"));
}
