// The microphone's permission on a machine whose sound server gains and loses an input device. The
// server is the private PulseAudio of `make test` (PULSE_RUNTIME_PATH): a null output, whose monitor is
// no microphone, and a null input that the test adds with pactl.

#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "Platform/Permissions/Permissions.h"
#include "testing/Waits.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using tavrin::testing::waitLimit;
using tavrin::testing::waitUntil;

namespace Permissions = Platform::Permissions;
using Status = Permissions::Status;

namespace {

QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(waitLimit(10000)) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(MicrophoneAudio, AnInputOfTheSoundServerAllowsTheMicrophone) {
    if (qEnvironmentVariableIsEmpty("PULSE_RUNTIME_PATH") || pactl({QStringLiteral("info")}).isEmpty())
        GTEST_SKIP() << "no private PulseAudio server (make test starts one)";
    // A media client that lists nothing, so only the sound server's own list decides.
    Platform::LoopbackMediaServer media;
    Platform::LoopbackMediaClient client(media);
    Platform::MediaRoomClient::setShared(&client);
    QMediaDevices devices;
    ASSERT_TRUE(QMediaDevices::audioInputs().isEmpty()) << "the output's monitor is not a microphone";
    EXPECT_EQ(Permissions::microphone(), Status::denied);

    QSignalSpy changed(&devices, &QMediaDevices::audioInputsChanged);
    const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                  QStringLiteral("source_name=tavrin_mic")});
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(waitUntil([] { return !QMediaDevices::audioInputs().isEmpty(); }, 10000));
    EXPECT_EQ(Permissions::microphone(), Status::granted);

    pactl({QStringLiteral("unload-module"), module});
    ASSERT_TRUE(waitUntil([] { return QMediaDevices::audioInputs().isEmpty(); }, 10000));
    EXPECT_EQ(Permissions::microphone(), Status::denied);
    Platform::MediaRoomClient::setShared(nullptr);
}
