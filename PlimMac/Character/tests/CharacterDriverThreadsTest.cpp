// The driver with its threads all busy at once: a render thread draws frames, an audio thread plays the
// agent's voice into the meter, the driver's build thread makes characters and outfits, and the main
// thread changes tools, aura, clothes, characters, moods and the lip sync's state meanwhile. In the
// ThreadSanitizer build (`make tsan`) this is the driver's race check; in the normal build it checks that
// nothing deadlocks and the last request wins.

#include "PlimMac/Call/tests/SyntheticVoice.h"
#include "PlimMac/Character/CharacterDriver.h"

#include <QCoreApplication>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(CharacterDriverThreads, RenderAudioBuildAndMainThreadsShareTheDriver) {
    const auto meter = std::make_shared<VoiceMeter>();
    CharacterDriver driver(meter, Character::Kind{QStringLiteral("robot")}, false);
    std::atomic<bool> done{false};

    std::thread render([&] {
        double now = 1;
        while (!done) {
            driver.renderFrame({260, 364}, now);
            now += 1.0 / 60;
        }
    });
    std::thread audio([&] {
        const std::vector<float> voice = syntheticVoice::vowel(24000, 0.5, 750, 1200, 0.2f);
        std::size_t at = 0;
        while (!done) {
            const void* planes[] = {voice.data() + at};
            meter->render({24000, 1, 240, Platform::AudioPcmBuffer::SampleFormat::float32, false, planes});
            at = (at + 240) % (voice.size() - 240);
            std::this_thread::yield();
        }
    });

    const HandTool tools[] = {HandTool::mug, HandTool::wrench, HandTool::magnifier};
    const QStringList outfits[] = {
        {QStringLiteral("chain_rope"), QStringLiteral("crown"), QStringLiteral("watch_smart")},
        {QStringLiteral("pearls"), QStringLiteral("shades_classic"), QStringLiteral("pin_star")},
        {QStringLiteral("not-a-piece")},
    };
    const int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        driver.hold(tools[round % 3]);
        driver.setAura(0.1 * round, 0.5, 0.9);
        driver.setWorn(outfits[round % 3]);
        // A few swaps (each build takes a while), the robot last. Each human is shown before the next
        // rounds fit outfits to it while frames pose it: the genie from the chest up, the chief of staff
        // with its whole body.
        const char* kinds[rounds] = {"genie", nullptr, "chief-of-staff", nullptr, nullptr, "robot"};
        driver.fullBody = round >= 2;
        if (kinds[round])
            driver.request(Character::Kind{QString::fromLatin1(kinds[round])});
        if (round == 0 || round == 2) {
            driver.waitForBuilds();
            QCoreApplication::processEvents();
        }
        if (round % 3 == 1)
            driver.pointAt({float(100 * round), 50}, round);
        driver.setFraming(round % 2 ? CameraFit::Mode::portrait : CameraFit::Mode::compact);
        {
            const std::lock_guard guard(driver.lock);
            driver.currentMood = CharacterAnimator::Mood(round % 4);
            driver.working = round % 2 == 0;
            driver.wantsBook = round % 3 == 0;
        }
        meter->lipSync.letters.appendAlignment({QStringLiteral("h"), QStringLiteral("i")}, {0, 100},
                                               {100, 100});
        meter->responseStarted(round);
        if (round % 4 == 3)
            meter->cancel(round);
        if (round % 5 == 4)
            meter->lipSync.reset();
        QCoreApplication::processEvents(); // finished characters are installed here
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    driver.waitForBuilds();
    QCoreApplication::processEvents();
    done = true;
    render.join();
    audio.join();
    meter->reset();

    const std::lock_guard guard(driver.lock);
    EXPECT_EQ(driver.current->kind.rawValue, QStringLiteral("robot")); // the last request won
    EXPECT_EQ(driver.wantedTool, HandTool::magnifier); // held in the last round, after the last pointing
}

} // namespace
