// stageshots: draws the characters as the application shows them, for the pictures in docs/.
//   stageshots [--wear <wearable id>,…] <output folder> [id …]
// Without ids, every cast member whose scene is among the resources. Each character is shown by the
// character driver on the stage, exactly as the application does it: the stage's default size (260 × 364)
// and twice that, the camera framing the application starts with, the saved hand tool in the hand. The
// driver's frames run on a made-up clock from the moment the character appears, so the same pictures
// come out on every run with the same Mesa: idle (ten seconds in), talking (a voice heard for ten
// seconds) and waving (during the greeting), each in the whole-body and the head-and-shoulders view.
// Written per character: "<id>.png" at the default size and "<id>-2x.png" at twice it, a sheet of six
// pictures (rows: whole body, head and shoulders; columns: idle, talking, waving) on a plain desktop
// grey, since the stage itself is transparent. With --wear, the characters wear those wearables and the
// sheets are "<id>-worn.png" and "<id>-worn-2x.png". Needs an X server; run it with a private HOME, so
// that no saved setting changes what is drawn.

#include "Platform/Scene/QuickStage.h"
#include "PlimMac/Call/VoiceMeter.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Shared/Cast.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QTextStream>
#include <cmath>

namespace {

constexpr QSize kStage(260, 364); // the stage's size before the user resizes it
constexpr double kStep = 1.0 / 30;

enum class Activity { idle, talking, waving };

QImage shoot(const QString& id, const QStringList& wear, bool wholeBody, Activity activity, QSize size) {
    auto meter = std::make_shared<VoiceMeter>();
    CharacterDriver driver(meter, Character::Kind{id}, wholeBody);
    if (!wear.isEmpty()) {
        driver.setWorn(wear);
        driver.waitForBuilds(); // the first frame puts the outfit on
    }
    // Both views greet with a wave in their first 2.6 s.
    const double end = activity == Activity::waving ? 1.5 : 10.0;
    const Platform::Scene::Viewport viewport{float(size.width()), float(size.height())};
    for (double now = 0; now <= end; now += kStep) {
        if (activity == Activity::talking) {
            {
                const std::lock_guard guard(meter->lock);
                meter->level = 0.09f + 0.08f * float(std::abs(std::sin(9.0 * now)));
            }
            const std::lock_guard guard(driver.lock);
            driver.currentMood = CharacterAnimator::Mood::speaking;
        }
        driver.renderFrame(viewport, now);
    }

    Platform::Scene::QuickStage stage;
    stage.setAttribute(Qt::WA_TranslucentBackground);
    stage.setWindowFlags(Qt::FramelessWindowHint);
    driver.attach(&stage);
    stage.onFrame = [](double) { return true; }; // the scene stays as the made-up clock left it
    stage.resize(size);
    stage.show();
    QElapsedTimer waited;
    waited.start();
    while (stage.frameCount() < 4 && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage sheet(const QString& id, const QStringList& wear, int scale) {
    const QSize size = kStage * scale;
    const int gap = 8 * scale;
    QImage out(3 * size.width() + 4 * gap, 2 * size.height() + 3 * gap, QImage::Format_ARGB32_Premultiplied);
    out.fill(QColor(0x6b, 0x70, 0x78)); // a plain desktop grey
    QPainter painter(&out);
    int row = 0;
    for (const bool wholeBody : {true, false}) {
        int column = 0;
        for (const Activity activity : {Activity::idle, Activity::talking, Activity::waving}) {
            const QImage picture = shoot(id, wear, wholeBody, activity, size);
            const QPoint at(gap + column * (size.width() + gap), gap + row * (size.height() + gap));
            painter.drawImage(QRect(at, size), picture); // device pixels drawn 1:1 at a ratio of 1
            ++column;
        }
        ++row;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1"); // the application's pictures under Mesa's software renderer
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    QStringList wear;
    if (args.size() > 2 && args[1] == QLatin1String("--wear")) {
        wear = args[2].split(QLatin1Char(','), Qt::SkipEmptyParts);
        args.remove(1, 2);
    }
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: stageshots [--wear <wearable id>,...] <output folder> [id ...]\n";
        return 2;
    }
    const QDir out(args[1]);
    if (!out.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "stageshots: cannot make " << args[1] << "\n";
        return 1;
    }
    const QStringList ids = args.size() > 2 ? args.mid(2) : Cast::availableIDs();
    for (const QString& id : ids) {
        if (!Cast::member(id)) {
            QTextStream(stderr) << "stageshots: the cast has no member " << id << "\n";
            return 1;
        }
        for (const int scale : {1, 2}) {
            const QString name = id + (wear.isEmpty() ? QString() : QStringLiteral("-worn")) +
                                 (scale == 1 ? QStringLiteral(".png") : QStringLiteral("-2x.png"));
            const QImage picture = sheet(id, wear, scale);
            QSaveFile file(out.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit()) {
                QTextStream(stderr) << "stageshots: cannot write " << out.filePath(name) << "\n";
                return 1;
            }
        }
    }
    return 0;
}
