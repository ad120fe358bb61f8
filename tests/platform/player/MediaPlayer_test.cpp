// The player's states and positions against a simulated server that the test plays: exact
// frames pulled, pause, the end, a stream the server drops, no server, a seek.
#include "platform/player/MediaPlayer.h"
#include "platform/sim/SimPlayback.h"
#include "support/Readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using State = MediaPlayer::PlayState;
using mivalto::sim::SimPlayback;

constexpr uint32_t kRate = 8000;
constexpr int64_t kFrames = 2 * kRate;  // two seconds

// The file has 16,000 frames, fewer than the 32,768 values the mask leaves, so no value occurs
// twice and each sample names its frame.
int16_t CounterSample(int64_t frame) { return static_cast<int16_t>(frame & 0x7FFF); }

// A mono 16-bit PCM file whose sample n is n & 0x7FFF: any sample pulled says where it is from.
void WriteCounterFile(const std::string& path) {
    std::vector<int16_t> samples(kFrames);
    for (int64_t i = 0; i < kFrames; ++i) samples[size_t(i)] = CounterSample(i);
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    // Copies the number's bytes as they lie in memory, which matches WAV's little-endian fields on
    // a little-endian machine.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts what follows its own field: 36 header bytes plus 32,000 of samples,
    // 32,036 in all. One 16-bit channel makes 2 bytes per frame and 16,000 per second.
    std::string h = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(kRate) + u32(kRate * 2) +
                    u16(2) + u16(16) + "data" + u32(data);
    std::ofstream out(path, std::ios::binary);
    out << h;
    out.write(reinterpret_cast<const char*>(samples.data()), data);
}

// Gives each test a simulated server and a fresh counter file. The server is installed before the
// test body creates its player, and the connector is cleared after that player is gone.
class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = SimPlayback::Install();
        path_ = dir_ / "counter.wav";
        WriteCounterFile(path_);
    }
    void TearDown() override { mivalto::playback::SetPlaybackConnector(nullptr); }

    // Plays `frames` and checks they are the file's from `from` on.
    void ExpectPlays(int64_t from, size_t frames) {
        std::vector<int16_t> got;
        // The server must get exactly this many frames; a short count fails here, before got is
        // indexed. A failed ASSERT leaves this helper but does not end the calling test.
        ASSERT_EQ(server_->Play(frames, &got), frames);
        for (size_t i = 0; i < frames; ++i) ASSERT_EQ(got[i], CounterSample(from + int64_t(i))) << "frame " << i;
    }

    testsupport::TempDir dir_;
    std::string path_;
    std::shared_ptr<SimPlayback> server_;
};

TEST_F(MediaPlayerTest, PlaysTheFileToItsEndFrameByFrame) {
    MediaPlayer p;
    // Setting the URL starts playback without a call to play.
    p.URL(path_);
    EXPECT_EQ(p.playState(), State::Playing);
    ASSERT_EQ(server_->opened.size(), 1u);
    EXPECT_EQ(server_->opened[0].rate, kRate);
    EXPECT_EQ(server_->opened[0].channels, 1);
    EXPECT_EQ(server_->opened[0].mediaName, "counter.wav");
    ExpectPlays(0, 4000);
    // 4,000 frames at 8,000 per second are half a second: the position follows what the server has
    // pulled.
    EXPECT_DOUBLE_EQ(p.currentPosition(), 0.5);
    std::vector<int16_t> rest;
    // Asks for 16,000 frames when 12,000 are left. The short count marks the end of the file and
    // moves the player to MediaEnded.
    EXPECT_EQ(server_->Play(kFrames, &rest), size_t(kFrames - 4000));
    EXPECT_EQ(p.playState(), State::MediaEnded);
    EXPECT_DOUBLE_EQ(p.currentPosition(), 2.0);
    EXPECT_DOUBLE_EQ(p.duration(), 2.0);
    // Play after the end starts over.
    p.play();
    EXPECT_EQ(p.playState(), State::Playing);
    ExpectPlays(0, 100);
}

TEST_F(MediaPlayerTest, PauseHoldsThePositionAndGoesOnOnTheSameStream) {
    MediaPlayer p;
    p.URL(path_);
    ExpectPlays(0, 3000);
    p.pause();
    EXPECT_EQ(p.playState(), State::Paused);
    EXPECT_TRUE(server_->Corked());
    EXPECT_EQ(server_->Play(1000), 0u) << "a corked stream plays nothing";
    EXPECT_DOUBLE_EQ(p.currentPosition(), 3000.0 / kRate);
    p.play();
    // Still one stream opened: play after pause uncorks the old one, so the next frame is 3,000
    // with none lost or repeated.
    EXPECT_EQ(server_->opened.size(), 1u);
    EXPECT_FALSE(server_->Corked());
    ExpectPlays(3000, 1000);
    p.stop();
    EXPECT_EQ(p.playState(), State::Stopped);
    // Unlike pause, stop gives up the stream and returns to the start.
    EXPECT_FALSE(server_->HasStream());
    EXPECT_DOUBLE_EQ(p.currentPosition(), 0.0);
}

TEST_F(MediaPlayerTest, ADroppedStreamStopsWhereItWasAndPlayGoesOnFromThere) {
    MediaPlayer p;
    p.URL(path_);
    ExpectPlays(0, 2000);
    server_->Fail("sink gone");
    EXPECT_EQ(p.playState(), State::Stopped);
    EXPECT_EQ(p.problem(), MediaPlayer::Problem::ServerRefused);
    EXPECT_EQ(p.problemDetail(), "sink gone");
    // 2,000 frames played make 0.25 s. The position outlives the lost stream, and the next play
    // opens a second one that starts at frame 2,000.
    EXPECT_DOUBLE_EQ(p.currentPosition(), 0.25);
    p.play();
    EXPECT_EQ(p.playState(), State::Playing);
    EXPECT_EQ(p.problem(), MediaPlayer::Problem::None);
    EXPECT_EQ(server_->opened.size(), 2u);
    ExpectPlays(2000, 500);

    // The whole link breaks: the next play connects anew.
    server_->Die("connection lost");
    EXPECT_EQ(p.playState(), State::Stopped);
    p.play();
    EXPECT_EQ(p.playState(), State::Playing);
    // 2,000 frames before the first failure and 500 after it put the next one at 2,500.
    ExpectPlays(2500, 500);
}

TEST_F(MediaPlayerTest, WithoutAServerTheFileStaysOpenAndPlayTriesAgain) {
    // Must be set before the URL, which already tries to connect.
    server_->reachable = false;
    MediaPlayer p;
    p.URL(path_);
    EXPECT_EQ(p.playState(), State::Stopped);
    EXPECT_EQ(p.problem(), MediaPlayer::Problem::NoServer);
    // The length comes from the file, so it is known without a server.
    EXPECT_DOUBLE_EQ(p.duration(), 2.0);
    server_->reachable = true;
    p.play();
    EXPECT_EQ(p.playState(), State::Playing);
    ExpectPlays(0, 100);

    // A server that refuses the stream at once.
    p.stop();
    // The server can be reached but turns the stream down, which is reported as ServerRefused
    // rather than NoServer, with the server's own text as the detail.
    server_->refusal = "no sink";
    p.play();
    EXPECT_EQ(p.playState(), State::Stopped);
    EXPECT_EQ(p.problem(), MediaPlayer::Problem::ServerRefused);
    EXPECT_EQ(p.problemDetail(), "no sink");
}

TEST_F(MediaPlayerTest, ASeekPlaysFromThereAndIsClampedToTheFile) {
    MediaPlayer p;
    p.URL(path_);
    ExpectPlays(0, 800);
    p.currentPosition(1.0);
    EXPECT_EQ(p.playState(), State::Playing);
    // One second is frame 8,000. The first frame pulled after the seek is already the new one,
    // with nothing left over from the old position.
    ExpectPlays(kRate, 400);
    p.pause();
    p.currentPosition(0.5);
    EXPECT_EQ(p.playState(), State::Paused) << "a paused player stays paused where it moved";
    EXPECT_DOUBLE_EQ(p.currentPosition(), 0.5);
    p.play();
    // The seek made during the pause takes effect here: 0.5 s is frame 4,000.
    ExpectPlays(kRate / 2, 400);
    // Far past the two-second file, so the position is held to its length.
    p.currentPosition(99.0);
    EXPECT_LE(p.currentPosition(), 2.0);
}

}  // namespace
