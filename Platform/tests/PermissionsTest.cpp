#include "Platform/Permissions/Permissions.h"

#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "testing/AwaitTask.h"
#include "testing/ScopedEnv.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

namespace Permissions = Platform::Permissions;
using Status = Permissions::Status;

TEST(Permissions, TheMicrophoneIsAllowedWhenTheMediaClientListsAnInput) {
    // The sound server the suite shares gains and loses sources while the audio tests run: this test
    // must not see it (nor a microphone of the machine's own), so the sound system's list is empty.
    const tavrin::testing::ScopedEnv noSoundServer("PULSE_SERVER",
                                                   QByteArray("unix:/nonexistent/tavrin-test"));
    ASSERT_TRUE(QMediaDevices::audioInputs().isEmpty());
    Platform::LoopbackMediaServer server;
    Platform::LoopbackMediaClient client(server);
    Platform::MediaRoomClient::setShared(&client);
    EXPECT_EQ(Permissions::microphone(), Status::denied);
    EXPECT_FALSE(tavrin::testing::awaitTask(Permissions::requestMicrophone()));

    client.loopbackAudioManager().setDevices({{QStringLiteral("mic"), QStringLiteral("Mic"), true}},
                                             QStringLiteral("mic"), QStringLiteral("mic"));
    EXPECT_EQ(Permissions::microphone(), Status::granted);
    EXPECT_TRUE(tavrin::testing::awaitTask(Permissions::requestMicrophone()));

    Permissions::setMicrophoneForTesting(Status::denied);
    EXPECT_EQ(Permissions::microphone(), Status::denied);
    Permissions::setMicrophoneForTesting(std::nullopt);
    EXPECT_EQ(Permissions::microphone(), Status::granted);
    Platform::MediaRoomClient::setShared(nullptr);
}
