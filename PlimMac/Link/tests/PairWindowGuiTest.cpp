// The pair window under X: its QR code scanned back with zbar, its check code and live status, and
// "New Code" wired to a link host in a room of the relay stand-in, as the shell wires it.
//
// TAVRIN_SCREENSHOT_DIR=<folder> saves the window as pair-window.png there.
#include "Platform/Clock/ManualClock.h"
#include "PlimMac/Call/CloudMemory.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Link/PairWindow.h"
#include "testing/RelayStandIn.h"
#include "testing/ScopedEnv.h"
#include "testing/Waits.h"
#include "testing/link/PhoneStandIn.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <zbar.h>

using tavrin::testing::PhoneStandIn;
using tavrin::testing::RelayStandIn;
using tavrin::testing::ScopedEnv;
using tavrin::testing::waitLimit;
using namespace zbar; // zbar.h puts its C interface in this namespace when compiled as C++

namespace {

// The texts of every QR code zbar finds in `image`.
QStringList scan(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    for (int y = 0; y < gray.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width());
    std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), &zbar_image_scanner_destroy);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> frame(zbar_image_create(),
                                                                       &zbar_image_destroy);
    zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(frame.get(), static_cast<unsigned>(gray.width()),
                        static_cast<unsigned>(gray.height()));
    zbar_image_set_data(frame.get(), pixels.constData(), static_cast<unsigned long>(pixels.size()), nullptr);
    zbar_scan_image(scanner.get(), frame.get());
    QStringList texts;
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(frame.get()); symbol;
         symbol = zbar_symbol_next(symbol))
        texts.append(QString::fromUtf8(zbar_symbol_get_data(symbol)));
    return texts;
}

QStringList scanWindow(const PairWindow& window) {
    return scan(window.window()->grab().toImage());
}

LinkPairing pairingNamed(const QString& name) {
    return LinkPairing::generate(name);
}

} // namespace

TEST(PairWindowGuiTest, ShowsACodeThatScansBackToThePairingURLWithTheCheckCodeAndStatus) {
    const LinkPairing pairing = pairingNamed(QStringLiteral("Anna's Desk – Zoë & Co"));
    PairWindow pair;
    pair.show(pairing, QStringLiteral("No phone connected"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pair.window(), waitLimit(5000)));

    QWidget* window = pair.window();
    EXPECT_EQ(window->windowTitle(), u"Pair a Phone");
    EXPECT_EQ(window->size(), QSize(380, 580));
    EXPECT_TRUE(window->isActiveWindow() || QTest::qWaitForWindowActive(window, waitLimit(5000)));
    EXPECT_EQ(pair.codeView()->accessibleName(), u"Pairing code for your phone's camera");
    EXPECT_EQ(scanWindow(pair), QStringList{pairing.pairURL()});
    EXPECT_TRUE(pair.checkView()->text().contains(pairing.checkCode()));
    EXPECT_TRUE(pair.checkView()->text().contains(QLatin1String("Your phone will show the code")));
    EXPECT_EQ(pair.statusView()->text(), u"No phone connected");
    // The window speaks of the computer it runs on, never of another make of machine.
    const QRegularExpression mac(QStringLiteral("\\bMac\\b"));
    for (const QLabel* label : window->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(mac)) << label->text().toStdString();
    EXPECT_GT(window->findChildren<QLabel*>().size(), 3);

    pair.doneButton()->click();
    EXPECT_FALSE(window->isVisible());
    pair.show(pairing, QStringLiteral("No phone connected"));
    EXPECT_EQ(pair.window(), window); // built once, reused
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    pair.show(pairing, QStringLiteral("No phone connected"));
    window->close(); // the title bar's close button
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(pair.window(), window);
}

TEST(PairWindowGuiTest, RefreshUpdatesOnlyAVisibleWindowAndKeepsTheCodeWithoutAPairing) {
    const LinkPairing first = pairingNamed(QStringLiteral("Desk"));
    const LinkPairing second = pairingNamed(QStringLiteral("Desk"));
    PairWindow pair;
    pair.refresh(first, QStringLiteral("ignored")); // never shown: nothing to do
    EXPECT_EQ(pair.window(), nullptr);

    pair.show(first, QStringLiteral("Phone link offline"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pair.window(), waitLimit(5000)));
    const QString check = pair.checkView()->text();
    pair.refresh(std::nullopt, QStringLiteral("1 phone connected"));
    EXPECT_EQ(pair.statusView()->text(), u"1 phone connected");
    EXPECT_EQ(pair.checkView()->text(), check);
    EXPECT_EQ(scanWindow(pair), QStringList{first.pairURL()});

    pair.close();
    pair.refresh(second, QStringLiteral("No phone connected"));
    EXPECT_EQ(pair.statusView()->text(), u"1 phone connected");
    EXPECT_EQ(pair.checkView()->text(), check);

    pair.show(second, QStringLiteral("No phone connected"));
    EXPECT_TRUE(pair.checkView()->text().contains(second.checkCode()));
    EXPECT_EQ(scanWindow(pair), QStringList{second.pairURL()});
}

TEST(PairWindowGuiTest, QRImagesAreBlackOnWhiteWithAQuietZoneOrNullWhenTooLong) {
    const QImage image = PairWindow::qrImage(QStringLiteral("tavrin://pair?v=1"), 4);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(4 * 4, 4 * 4), QColor(Qt::black)); // the finder pattern's corner
    EXPECT_EQ(scan(image), QStringList{QStringLiteral("tavrin://pair?v=1")});
    EXPECT_TRUE(PairWindow::qrImage(QString(5000, QLatin1Char('x'))).isNull());
}

TEST(PairWindowGuiTest, NewCodeMakesAnotherPairingAndUnlinksTheOldPhones) {
    Platform::ManualClock clock;
    RelayStandIn relay;
    ASSERT_TRUE(relay.listen());
    ScopedEnv relayAddress("TAVRIN_LINK_RELAY_URL", relay.url().toString().toUtf8());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("link.json"));
    const LinkPairing first = pairingNamed(QStringLiteral("Desk"));
    first.save(file);
    relay.openRoom(first.room, first.authToken());
    CloudMemory noMemory(std::nullopt, clock);
    LinkHost host(
        LinkHost::Services{&clock, nullptr, &noMemory, file, [] { return QStringLiteral("Desk"); }});
    PairWindow pair;
    // The shell's wiring.
    host.onChange = [&] { pair.refresh(host.client().pairing(), host.statusText()); };
    pair.onNewCode = [&] {
        const LinkPairing next = host.newPairing();
        relay.openRoom(next.room, next.authToken()); // the relay learns the room when a phone would join
        pair.show(next, host.statusText());
    };

    ASSERT_TRUE(relay.waitUntil([&] { return host.client().connected(); }));
    PhoneStandIn old(QStringLiteral("phone-a"), clock);
    old.pair(first);
    ASSERT_TRUE(old.waitUntilMacHere());
    pair.show(first, host.statusText());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pair.window(), waitLimit(5000)));
    ASSERT_TRUE(relay.waitUntil([&] { return pair.statusView()->text() == u"1 phone connected"; }));
    const QString firstCheck = pair.checkView()->text();

    QTest::mouseClick(pair.newCodeButton(), Qt::LeftButton);
    const auto next = host.client().pairing();
    ASSERT_TRUE(next && *next != first);
    EXPECT_EQ(pair.statusView()->text(), u"Phone link offline");
    EXPECT_NE(pair.checkView()->text(), firstCheck);
    EXPECT_TRUE(pair.checkView()->text().contains(next->checkCode()));
    EXPECT_EQ(scanWindow(pair), QStringList{next->pairURL()});
    EXPECT_EQ(LinkPairing::read(file), next);

    ASSERT_TRUE(relay.waitUntil([&] { return host.client().connected(); }));
    EXPECT_EQ(pair.statusView()->text(), u"No phone connected");
    ASSERT_TRUE(old.waitUntilConnected());
    ASSERT_TRUE(relay.waitUntil([&] { return !old.client().macHere(); }));
    PhoneStandIn fresh(QStringLiteral("phone-b"), clock);
    fresh.pair(*next);
    ASSERT_TRUE(relay.waitUntil([&] { return pair.statusView()->text() == u"1 phone connected"; }));

    if (const QByteArray folder = qgetenv("TAVRIN_SCREENSHOT_DIR"); !folder.isEmpty())
        pair.window()->grab().save(
            QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("pair-window.png")));
}
