// portraitgen: renders the portrait of each character of the cast from its own scene.
//   portraitgen <output folder> [id …]
//   portraitgen --compare <a.png> <b.png>
// Without ids, every cast member whose scene is among the resources. Each character is built in its
// head-and-shoulders view, in its resting pose with open eyes and a light smile, framed by the camera's
// face close-up for a square picture (or, where the close-up finds no face, on the top of the model), drawn
// by the stage on a transparent background with Mesa's software renderer, and written as "<id>.png", 192
// pixels square. Needs an X server.
//
// The same pixels on every machine with the same Mesa and LLVM: the software renderer is chosen by name
// and told to use the instructions every x86-64 processor of the last fifteen years has (SSE4.1, 128-bit
// vectors), since the wider ones a processor may add (AVX2, FMA, AVX-512) round some pixels differently;
// its thread count is fixed too. The renderer's own name and version are written beside the pictures as
// "renderer.txt", so that a difference can be told apart from a change of the scenes. A picture whose
// pixels are those of the file already there is not written again (another PNG encoder would write other
// bytes for the same pixels).
//
// --compare prints how many pixels of two pictures differ and the largest difference in a colour channel.

#include "Platform/Scene/QuickStage.h"
#include "PlimMac/Character/CameraFit.h"
#include "PlimMac/Character/Character.h"
#include "PlimMac/Shared/Cast.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSaveFile>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kRenderSide = 384; // drawn at twice the written size, then scaled down smoothly
constexpr int kWrittenSide = 192;

using Platform::Scene::Float3;

// Puts the camera where it sees the head and shoulders: the top 30 % of the model, 0.32 of its height
// wide, for a character whose face the camera's close-up cannot find.
void frameHeadAndShoulders(Character& character, const CameraFit& fit) {
    const auto corners = CameraFit::corners(*character.model);
    const auto& camera = character.cameraNode->camera;
    if (!corners || !camera)
        return;
    Float3 low = (*corners)[0], high = (*corners)[0];
    for (const Float3 c : *corners) {
        low = {std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z)};
        high = {std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z)};
    }
    const float height = high.y - low.y;
    const float midX = (low.x + high.x) / 2, midZ = (low.z + high.z) / 2;
    std::vector<Float3> box;
    for (const float x : {midX - 0.16f * height, midX + 0.16f * height})
        for (const float y : {high.y - 0.3f * height, high.y + 0.02f * height})
            for (const float z : {midZ - 0.06f * height, midZ + 0.06f * height})
                box.push_back({x, y, z});
    const float t = std::tan(camera->fieldOfView * 3.14159265f / 360.0f) * 0.9f;
    const CameraFit::Spot spot = CameraFit::fit(box, fit.turn, t, t);
    character.cameraNode->setPosition(rotate(fit.turn, Float3{spot.x, spot.y, spot.z + 0.04f * spot.reach}));
}

QImage render(const QString& id) {
    Character character(Character::Kind{id});
    Character::Pose pose; // the resting pose: eyes open, mouth closed, a light smile
    CameraFit fit(character, CameraFit::Mode::portrait);
    if (character.faceSpan()) {
        // The close-up eases toward its spot: follow it in 1/60 s steps until it has settled.
        for (int frame = 0; frame < 600; ++frame) {
            fit.update(character, pose);
            character.apply(pose);
            fit.follow(character, 1.0f, frame / 60.0);
        }
    } else {
        character.apply(pose);
        frameHeadAndShoulders(character, fit);
    }

    Platform::Scene::QuickStage stage;
    stage.setAttribute(Qt::WA_TranslucentBackground);
    stage.setWindowFlags(Qt::FramelessWindowHint);
    stage.setScene(character.scene, character.cameraNode);
    stage.resize(kRenderSide, kRenderSide);
    stage.show();
    QElapsedTimer waited;
    waited.start();
    while (stage.frameCount() < 4 && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QImage drawn = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    return drawn.scaled(kWrittenSide, kWrittenSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The renderer's name and OpenGL version, as the software renderer gives them.
QString rendererName() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return QStringLiteral("unknown renderer");
    QOpenGLFunctions* gl = context.functions();
    const auto text = [gl](GLenum name) {
        return QString::fromLatin1(reinterpret_cast<const char*>(gl->glGetString(name)));
    };
    const QString name = text(GL_RENDERER) + QStringLiteral("; OpenGL ") + text(GL_VERSION);
    context.doneCurrent();
    return name;
}

struct Difference {
    qint64 pixels = 0; // pixels that differ in any channel
    int largest = 0;   // the largest difference in one channel, 0…255
};

Difference difference(const QImage& a, const QImage& b) {
    Difference d;
    if (a.size() != b.size())
        return {qint64(std::max(a.width(), b.width())) * std::max(a.height(), b.height()), 255};
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            if (p[column] == q[column])
                continue;
            ++d.pixels;
            for (const int shift : {0, 8, 16, 24})
                d.largest = std::max(
                    d.largest, std::abs(int((p[column] >> shift) & 0xff) - int((q[column] >> shift) & 0xff)));
        }
    }
    return d;
}

// Writes `bytes` to `path` unless the file already holds them.
bool writeIfChanged(const QString& path, const QByteArray& bytes) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

int main(int argc, char** argv) {
    // Mesa's software renderer, with a fixed set of instructions and threads (see above).
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    qputenv("GALLIUM_DRIVER", "llvmpipe");
    qputenv("GALLIUM_OVERRIDE_CPU_CAPS", "sse4.1");
    qputenv("LP_NATIVE_VECTOR_WIDTH", "128");
    qputenv("LP_NUM_THREADS", "2");
    if (argc == 4 && QLatin1String(argv[1]) == QLatin1String("--compare")) { // needs no X server
        const QImage a(QString::fromLocal8Bit(argv[2])), b(QString::fromLocal8Bit(argv[3]));
        if (a.isNull() || b.isNull()) {
            QTextStream(stderr) << "portraitgen: cannot read both pictures\n";
            return 2;
        }
        const Difference d = difference(a, b);
        QTextStream(stdout) << d.pixels << " pixels differ, by at most " << d.largest << " of 255\n";
        return d.pixels == 0 ? 0 : 1;
    }
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: portraitgen <output folder> [id ...] | --compare <a.png> <b.png>\n";
        return 2;
    }
    const QDir out(args[1]);
    if (!out.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "portraitgen: cannot make " << args[1] << "\n";
        return 1;
    }
    const QStringList ids = args.size() > 2 ? args.mid(2) : Cast::availableIDs();
    for (const QString& id : ids) {
        if (!Cast::member(id)) {
            QTextStream(stderr) << "portraitgen: the cast has no member " << id << "\n";
            return 1;
        }
        const QImage picture = render(id);
        const QString path = out.filePath(id + QStringLiteral(".png"));
        const QImage before(path);
        if (!before.isNull() && difference(before, picture).pixels == 0)
            continue;
        QSaveFile file(path);
        if (picture.isNull() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") ||
            !file.commit()) {
            QTextStream(stderr) << "portraitgen: cannot write the portrait of " << id << "\n";
            return 1;
        }
    }
    if (!writeIfChanged(out.filePath(QStringLiteral("renderer.txt")), rendererName().toUtf8() + '\n')) {
        QTextStream(stderr) << "portraitgen: cannot write renderer.txt\n";
        return 1;
    }
    return 0;
}
