// The player when the sound server fails it: a server of the test's own that dies while it
// plays, and a sink the server does not have.
#include "platform/player/MediaPlayer.h"
#include "platform/pulse/PulsePlaybackStream.h"
#include "support/Readers.h"
#include "support/Server.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using State = MediaPlayer::PlayState;

// These players play on the real server.
const bool pulsePlayback = (InstallPulsePlayback(), true);

template <class Done>
bool WaitUntil(Done done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Points the player's connection at a private server and sink for one test.
class ServerEnv {
public:
    ServerEnv(const std::string& server, const std::string& sink) {
        Save("PULSE_SERVER", server);
        Save("PULSE_SINK", sink);
    }
    ~ServerEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void Save(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(RealServerPlayer, ServerThatDiesStopsPlaybackWhereItWasAndPlayTriesAgain) {
    testsupport::PrivateServer server;
    ASSERT_TRUE(server.Running());
    const ServerEnv env(server.Address(), "doomed");
    testsupport::TempDir dir;
    const std::string path = dir / "long.wav";
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 44100, 2, {{10.0, 1000, 0.5}}), "");

    MediaPlayer p;
    p.URL(path);
    ASSERT_EQ(p.playState(), State::Playing) << p.problemDetail();
    ASSERT_TRUE(WaitUntil([&] { return p.currentPosition() >= 0.5; }, 5000));
    server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return p.playState() != State::Playing; }, 3000));
    EXPECT_EQ(p.playState(), State::Stopped);
    EXPECT_EQ(p.problem(), MediaPlayer::Problem::ServerRefused);
    // Stopped where the sound stopped, so a new server goes on from there.
    EXPECT_GE(p.currentPosition(), 0.5);
    EXPECT_LT(p.currentPosition(), 2.5);
    // The server stays gone: play says so at once, and everything else still answers.
    p.play();
    EXPECT_EQ(p.problem(), MediaPlayer::Problem::NoServer);
    EXPECT_EQ(p.playState(), State::Stopped);
    p.currentPosition(3.0);
    EXPECT_DOUBLE_EQ(p.currentPosition(), 3.0);
    p.URL("");
    EXPECT_EQ(p.playState(), State::Undefined);
}

TEST(RealServerPlayer, SinkTheServerDoesNotHaveIsAProblemNotAHang) {
    testsupport::PrivateServer server;
    ASSERT_TRUE(server.Running());
    const ServerEnv env(server.Address(), "no_such_sink");
    testsupport::TempDir dir;
    const std::string path = dir / "short.wav";
    ASSERT_EQ(testsupport::WriteToneFile(path, "", "", 8000, 1, {{1.0, 1000, 0.5}}), "");

    MediaPlayer p;
    p.URL(path);
    ASSERT_TRUE(WaitUntil([&] { return p.playState() != State::Playing; }, 3000));
    EXPECT_EQ(p.playState(), State::Stopped);
    EXPECT_EQ(p.problem(), MediaPlayer::Problem::ServerRefused);
    EXPECT_FALSE(p.problemDetail().empty());
    EXPECT_EQ(p.currentPosition(), 0);
}
