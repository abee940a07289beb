#include "Platform/Permissions/Permissions.h"

#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "testing/AwaitTask.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

namespace Permissions = Platform::Permissions;
using Status = Permissions::Status;

TEST(Permissions, TheMicrophoneIsAllowedWhenTheMediaClientListsAnInput) {
    if (!QMediaDevices::audioInputs().isEmpty())
        GTEST_SKIP() << "this machine has a microphone of its own";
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
