// The media player control: plays one file, given by its URL (a path), through the user's
// sound server; with play, pause, stop and a position to read and set. No Qt: the player's
// window (platform/qt/MediaPlayerWidget) shows it and drives it.
//
// Contract:
// - Called on one thread (the UI thread). The audio is decoded (MediaDecoder) on the playback
//   playback backend's thread (platform/playback.h), straight into the server's buffer; that
//   thread changes the state only to MediaEnded (all audio played) or, when the server drops
//   the stream, to Stopped at the position reached with a problem set. Nothing is reported
//   across threads: the owner reads playState() and currentPosition() when it redraws.
// - URL(path) stops what plays, opens the file and, with autoStart, plays it at once; setting
//   the same path again starts it over. URL("") stops and releases the file.
// - A file that cannot be played leaves the state Undefined with problem() saying why; a file
//   that opens when no sound server answers stays Stopped with problem() NoServer. play()
//   tries the server again. Problems are never shown by the player itself.
// - Positions are seconds from the start of the file. Paused holds its position exactly.
#pragma once

#include "platform/player/MediaDecoder.h"
#include "platform/playback.h"

#include <cstdint>
#include <memory>
#include <string>

class MediaPlayer final : private mivalto::playback::Source {
public:
    enum class PlayState { Undefined, Stopped, Paused, Playing, MediaEnded };
    enum class Problem {
        None,
        NotFound,      // no such file
        NotAFile,      // a folder or a device
        Unreadable,    // the system refuses to read it
        EmptyFile,     // 0 bytes
        NotAudio,      // not a WAV file with audio in it
        Unsupported,   // a WAV file in a format no decoder knows
        NoDecoder,     // the decoding libraries cannot be loaded
        NoServer,      // no sound server answers
        ServerRefused  // the server refused or dropped the stream (sink gone, server gone)
    };

    MediaPlayer();
    ~MediaPlayer() override;
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    const std::string& URL() const { return url_; }
    void URL(const std::string& url);
    bool autoStart() const { return autoStart_; }
    void autoStart(bool value) { autoStart_ = value; }

    void play();
    void pause();
    void stop();

    PlayState playState() const;
    Problem problem() const;
    // The system's, library's or server's words for the problem; may be empty.
    std::string problemDetail() const;

    double currentPosition() const;
    // Moves to `seconds` (clamped to the file); playing goes on from there, a paused player
    // stays paused there, a stopped or ended one starts there at the next play().
    void currentPosition(double seconds);
    // Length of the open file; 0 when none is open.
    double duration() const;

    // The open file's format: codec name, format tag, bits per sample (0 when the format
    // has none), rate and channels; empty / 0 when none is open.
    std::string codecName() const;
    uint16_t formatTag() const;
    int bitsPerSample() const;
    uint32_t sampleRate() const;
    int channels() const;

    // How long a connection attempt may take when the server does not answer.
    static constexpr int kConnectTimeoutMs = 1500;

private:
    // playback::Source, on the backend's thread with the lock held.
    size_t Pull(int16_t* out, size_t frames) override;
    void Drained() override;
    void Failed(const std::string& why) override;

    // Starts a stream at startFrame_, connecting first when needed.
    void StartStream();
    // Drops the stream; with the lock held when connected.
    void DropStream();
    int64_t PositionFrames() const;  // lock held
    bool Connected() const;

    std::string url_;
    bool autoStart_ = true;
    std::shared_ptr<mivalto::playback::Connection> connection_;
    std::unique_ptr<MediaDecoder> decoder_;
    std::unique_ptr<mivalto::playback::Stream> stream_;

    // Shared with the loop thread under the connection's lock.
    PlayState state_ = PlayState::Undefined;
    Problem problem_ = Problem::None;
    std::string detail_;
    int64_t epoch_ = 0;       // the file's frame where the stream began
    int64_t startFrame_ = 0;  // where the next stream begins (stopped, ended, paused)
    int64_t endFrame_ = 0;    // where the audio ended
};
