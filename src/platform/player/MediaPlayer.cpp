/*
 * Couples one decoder to at most one playback stream. Control calls go through play() to
 * StartStream, which puts the decoder at startFrame_ and opens a stream; the stream's backend then
 * calls Pull for samples and Drained or Failed at its end. State and positions are shared with
 * those callbacks under the connection's lock, which the control methods take in short scopes. A
 * stream has to go before its decoder does, since Pull reads from the decoder.
 */
#include "platform/player/MediaPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

using mivalto::playback::Connection;

namespace {

// The connection's lock when there is a connection; without one no other thread runs.
class MaybeLock {
public:
    explicit MaybeLock(const std::shared_ptr<Connection>& c) {
        if (c) lock_.emplace(*c);
    }

private:
    std::optional<Connection::Lock> lock_;
};

MediaPlayer::Problem ProblemOf(MediaDecoder::OpenError e) {
    switch (e) {
    case MediaDecoder::OpenError::None: return MediaPlayer::Problem::None;
    case MediaDecoder::OpenError::NotFound: return MediaPlayer::Problem::NotFound;
    case MediaDecoder::OpenError::NotAFile: return MediaPlayer::Problem::NotAFile;
    case MediaDecoder::OpenError::Unreadable: return MediaPlayer::Problem::Unreadable;
    case MediaDecoder::OpenError::Empty: return MediaPlayer::Problem::EmptyFile;
    case MediaDecoder::OpenError::NotAudio: return MediaPlayer::Problem::NotAudio;
    case MediaDecoder::OpenError::Unsupported: return MediaPlayer::Problem::Unsupported;
    case MediaDecoder::OpenError::NoLibraries: return MediaPlayer::Problem::NoDecoder;
    }
    // Reached only by a value outside the enumeration, as the switch covers each enumerator.
    return MediaPlayer::Problem::NotAudio;
}

// "/takes/one.wav" gives "one.wav"; a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MediaPlayer::MediaPlayer() = default;

MediaPlayer::~MediaPlayer() {
    {
        MaybeLock lock(connection_);
        DropStream();
        decoder_.reset();
    }
    // Comes after the scope above so that the lock is released while its connection still exists.
    connection_.reset();
}

bool MediaPlayer::Connected() const { return connection_ && connection_->Alive(); }

void MediaPlayer::DropStream() { stream_.reset(); }

void MediaPlayer::URL(const std::string& url) {
    {
        MaybeLock lock(connection_);
        DropStream();
        decoder_.reset();  // releases the file
        state_ = PlayState::Undefined;
        problem_ = Problem::None;
        detail_.clear();
        epoch_ = startFrame_ = endFrame_ = 0;
    }
    // Set before the open, so URL() names the requested file even when it cannot be played.
    url_ = url;
    if (url.empty()) return;
    MediaDecoder::OpenError error = MediaDecoder::OpenError::None;
    std::string detail;
    // Opened without the lock held: checking and probing a file can take time, and the new decoder
    // is not yet shared.
    std::unique_ptr<MediaDecoder> decoder = MediaDecoder::Open(url, &error, &detail);
    if (!decoder) {
        problem_ = ProblemOf(error);
        detail_ = std::move(detail);
        return;
    }
    {
        MaybeLock lock(connection_);
        decoder_ = std::move(decoder);
        state_ = PlayState::Stopped;
    }
    if (autoStart_) play();
}

void MediaPlayer::play() {
    if (!decoder_) return;
    if (connection_) {
        // This lock ends with the block: below, the connection may be replaced, and StartStream
        // takes the lock itself. A paused player whose stream was dropped by a position change
        // falls through and gets a new stream at startFrame_.
        Connection::Lock lock(*connection_);
        if (state_ == PlayState::Playing) return;
        if (state_ == PlayState::Paused && stream_) {
            stream_->Cork(false);
            state_ = PlayState::Playing;
            return;
        }
    }
    if (!Connected()) {
        {
            MaybeLock lock(connection_);
            DropStream();  // a stream of a connection that died
        }
        connection_.reset();
        connection_ = mivalto::playback::ConnectPlayback(std::chrono::milliseconds(kConnectTimeoutMs));
        if (!connection_) {
            state_ = PlayState::Stopped;
            problem_ = Problem::NoServer;
            detail_.clear();
            return;
        }
    }
    StartStream();
}

// Needs a decoder and a connection; play() sees to both.
void MediaPlayer::StartStream() {
    Connection::Lock lock(*connection_);
    DropStream();
    if (state_ == PlayState::MediaEnded) startFrame_ = 0;
    // A file that cannot seek goes on from where its decoder is.
    if (decoder_->Position() != startFrame_) decoder_->Seek(startFrame_);
    // Taken from the decoder rather than startFrame_, as the seek may have failed, and before the
    // stream opens, as Pull moves the decoder on.
    epoch_ = decoder_->Position();
    std::string why;
    stream_ = connection_->Open(decoder_->Rate(), decoder_->Channels(), BaseName(url_), this, &why);
    if (!stream_) {
        startFrame_ = epoch_;
        state_ = PlayState::Stopped;
        problem_ = Problem::ServerRefused;
        detail_ = why;
        return;
    }
    state_ = PlayState::Playing;
    problem_ = Problem::None;
    detail_.clear();
}

void MediaPlayer::pause() {
    if (!connection_) return;  // nothing has played
    Connection::Lock lock(*connection_);
    if (state_ != PlayState::Playing) return;
    // Must precede the state change: once Paused, PositionFrames() returns startFrame_ itself,
    // which still holds the old start.
    startFrame_ = PositionFrames();  // held exactly while paused
    if (stream_) stream_->Cork(true);
    state_ = PlayState::Paused;
}

void MediaPlayer::stop() {
    MaybeLock lock(connection_);
    DropStream();
    // With no file open the state stays Undefined and the problem is kept.
    if (!decoder_) return;
    state_ = PlayState::Stopped;
    startFrame_ = 0;
}

MediaPlayer::PlayState MediaPlayer::playState() const {
    MaybeLock lock(connection_);
    return state_;
}

MediaPlayer::Problem MediaPlayer::problem() const {
    MaybeLock lock(connection_);
    return problem_;
}

std::string MediaPlayer::problemDetail() const {
    MaybeLock lock(connection_);
    return detail_;
}

// While playing, counts what the stream has played, not what the decoder has read ahead: begun at
// frame 96000 with 24000 played, it gives 120000, or 2.5 s at 48000 Hz.
int64_t MediaPlayer::PositionFrames() const {
    switch (state_) {
    case PlayState::Playing: return stream_ ? epoch_ + stream_->PlayedFrames() : startFrame_;
    case PlayState::Paused:
    case PlayState::Stopped: return startFrame_;
    case PlayState::MediaEnded: return endFrame_;
    case PlayState::Undefined: return 0;
    }
    return 0;
}

double MediaPlayer::currentPosition() const {
    MaybeLock lock(connection_);
    if (!decoder_) return 0;
    return static_cast<double>(PositionFrames()) / decoder_->Rate();
}

void MediaPlayer::currentPosition(double seconds) {
    if (!decoder_) return;
    // Rounds to the nearest output frame: 1.5 s at 44100 Hz is frame 66150. Negative values become
    // 0, and a file of unknown length gets no upper limit.
    int64_t frame = std::llround(std::max(0.0, seconds) * decoder_->Rate());
    if (decoder_->Frames() > 0) frame = std::min(frame, decoder_->Frames());
    bool playing = false;
    {
        MaybeLock lock(connection_);
        playing = state_ == PlayState::Playing;
        // Discards audio queued for the old position. The decoder itself moves only when
        // StartStream seeks.
        DropStream();
        startFrame_ = frame;
        // Playing must be left or play() would return at once; MediaEnded must be left or
        // StartStream would reset startFrame_ to 0. Paused stays.
        if (state_ == PlayState::MediaEnded || playing) state_ = PlayState::Stopped;
    }
    // Outside the lock's scope, since play() takes the lock itself.
    if (playing) play();
}

double MediaPlayer::duration() const {
    if (!decoder_) return 0;
    MaybeLock lock(connection_);
    // A file longer than its header says (a recording cut short) ends where its audio does.
    const int64_t frames = state_ == PlayState::MediaEnded ? std::max(decoder_->Frames(), endFrame_) : decoder_->Frames();
    return static_cast<double>(frames) / decoder_->Rate();
}

std::string MediaPlayer::codecName() const { return decoder_ ? decoder_->CodecName() : std::string(); }
uint16_t MediaPlayer::formatTag() const { return decoder_ ? decoder_->FormatTag() : 0; }
int MediaPlayer::bitsPerSample() const { return decoder_ ? decoder_->BitsPerSample() : 0; }
// The file's own rate, which can differ from the Rate() that positions are counted in: a 384000 Hz
// file is played at 48000.
uint32_t MediaPlayer::sampleRate() const { return decoder_ ? decoder_->FileRate() : 0; }
int MediaPlayer::channels() const { return decoder_ ? decoder_->FileChannels() : 0; }

size_t MediaPlayer::Pull(int16_t* out, size_t frames) { return decoder_ ? decoder_->Read(out, frames) : 0; }

void MediaPlayer::Drained() {
    // The end is where the stream began plus what was written to it: 48000 + 432000 puts it at
    // frame 480000. This also holds when the header states another length.
    endFrame_ = epoch_ + stream_->WrittenFrames();
    state_ = PlayState::MediaEnded;
}

void MediaPlayer::Failed(const std::string& why) {
    // Read before the state changes, while PositionFrames() still asks the stream. When paused,
    // startFrame_ already holds the position. The next play() resumes from there with a new
    // stream.
    if (state_ == PlayState::Playing) startFrame_ = PositionFrames();
    state_ = PlayState::Stopped;
    problem_ = Problem::ServerRefused;
    detail_ = why;
}
