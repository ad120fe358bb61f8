#include "platform/pulse/PulsePlaybackStream.h"

#include <algorithm>

namespace mivalto::pulse {

std::unique_ptr<PulsePlaybackStream> PulsePlaybackStream::Open(std::shared_ptr<PulseConnection> connection,
                                                               uint32_t rate, uint8_t channels,
                                                               const std::string& mediaName, Source* source,
                                                               std::string* error) {
    std::unique_ptr<PulsePlaybackStream> p(new PulsePlaybackStream());
    p->connection_ = std::move(connection);
    // Held as a plain pointer and not owned, so the source must outlive the stream.
    p->source_ = source;
    p->rate_ = rate;
    // Two bytes per 16-bit sample, so a stereo frame is 4 bytes.
    p->frameBytes_ = 2u * channels;
    pa_context* context = p->connection_->context();

    const pa_sample_spec spec{PA_SAMPLE_S16NE, rate, channels};
    if (!pa_sample_spec_valid(&spec)) {
        *error = pa_strerror(PA_ERR_INVALID);
        return nullptr;
    }
    ProplistPtr props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, mediaName.c_str());
    p->stream_.reset(pa_stream_new_with_proplist(context, mediaName.c_str(), &spec, nullptr, props.get()));
    if (!p->stream_) {
        *error = pa_strerror(pa_context_errno(context));
        return nullptr;
    }
    // Set before connecting, so no state change or first request goes unnoticed. The callbacks
    // keep the raw address of the object, which stays the same when the unique_ptr is handed to
    // the caller.
    pa_stream_set_state_callback(p->stream_.get(), &StateTrampoline, p.get());
    pa_stream_set_write_callback(p->stream_.get(), &WriteTrampoline, p.get());

    // A short buffer: pause and seek take effect at once; the server asks every few tens of ms.
    pa_buffer_attr attr;
    // In libpulse -1 leaves a field to the server; only tlength is chosen here. At 48000 Hz stereo
    // its 500 ms are 96000 bytes.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(pa_usec_t{kBufferMs} * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // PlayedFrames depends on the two timing flags: regular updates from the server, with the
    // clock interpolated between them. The latency flag has the server fit the sink's latency to
    // the requested buffer length.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    // No device: the default sink, or the one the user names in PULSE_SINK.
    if (pa_stream_connect_playback(p->stream_.get(), nullptr, &attr, flags, nullptr, nullptr) < 0) {
        *error = pa_strerror(pa_context_errno(context));
        pa_stream_set_write_callback(p->stream_.get(), nullptr, nullptr);
        return nullptr;
    }
    return p;
}

PulsePlaybackStream::~PulsePlaybackStream() {
    // Its callback must not run into a stream that is gone.
    if (drain_) pa_operation_cancel(drain_.get());
    // Cancelling comes first, because releasing the handle alone would not stop the callback.
    drain_.reset();
    if (stream_) pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
    stream_.reset();
}

// The request is sent without waiting for the server's reply, so the stream may play on briefly.
void PulsePlaybackStream::Cork(bool cork) {
    if (failed_) return;
    OperationPtr op(pa_stream_cork(stream_.get(), cork ? 1 : 0, nullptr, nullptr));
}

int64_t PulsePlaybackStream::PlayedFrames() const {
    pa_usec_t usec = 0;
    // No timing information yet, or none any more (the stream failed): the last known.
    if (pa_stream_get_time(stream_.get(), &usec) < 0) return played_;
    // Whole seconds and the remainder are converted separately, which keeps the products small. At
    // 48000 Hz, 2500000 us gives 96000 + 24000 = 120000 frames.
    const auto frames = static_cast<int64_t>(usec / PA_USEC_PER_SEC * rate_ + usec % PA_USEC_PER_SEC * rate_ / PA_USEC_PER_SEC);
    // An interpolated clock can run ahead of the data, so the position is held to what was
    // written.
    played_ = std::min(frames, written_);
    return played_;
}

void PulsePlaybackStream::WriteTrampoline(pa_stream*, size_t nbytes, void* self) {
    static_cast<PulsePlaybackStream*>(self)->OnWrite(nbytes);
}

void PulsePlaybackStream::StateTrampoline(pa_stream*, void* self) { static_cast<PulsePlaybackStream*>(self)->OnState(); }

void PulsePlaybackStream::DrainTrampoline(pa_stream*, int success, void* self) {
    static_cast<PulsePlaybackStream*>(self)->OnDrained(success != 0);
}

void PulsePlaybackStream::OnWrite(size_t nbytes) {
    pa_stream* s = stream_.get();
    PlayedFrames();  // kept current, for the position to stay known should the stream fail
    // Loops because the server may offer less memory than it asked to have filled. A remainder
    // smaller than one frame is left alone.
    while (!ending_ && !failed_ && nbytes >= frameBytes_) {
        void* data = nullptr;
        size_t size = nbytes;
        // The server's own memory: the source decodes straight into it.
        if (pa_stream_begin_write(s, &data, &size) < 0 || data == nullptr) return;
        // Cut to whole frames, so a sample group is never split: with 4-byte frames, 4098 bytes
        // become 4096.
        size = std::min(size, nbytes) / frameBytes_ * frameBytes_;
        if (size == 0) {
            pa_stream_cancel_write(s);
            return;
        }
        const size_t want = size / frameBytes_;
        const size_t got = source_->Pull(static_cast<int16_t*>(data), want);
        if (got > 0) {
            if (pa_stream_write(s, data, got * frameBytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            written_ += static_cast<int64_t>(got);
        } else {
            // Memory obtained from pa_stream_begin_write must be either written or given back
            // before the next step.
            pa_stream_cancel_write(s);
        }
        nbytes -= got * frameBytes_;
        // A short pull, zero included, means the end of the audio. ending_ is not cleared again in
        // this class, so the source is not pulled after this. The drain handle is kept for the
        // destructor to cancel.
        if (got < want) {
            ending_ = true;
            drain_.reset(pa_stream_drain(s, &DrainTrampoline, this));
        }
    }
}

void PulsePlaybackStream::OnState() {
    const pa_stream_state_t st = pa_stream_get_state(stream_.get());
    // failed_ is set before the source is told and checked here, so Failed is reported once even
    // if further bad states follow.
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !failed_) {
        failed_ = true;
        source_->Failed(pa_strerror(pa_context_errno(connection_->context())));
    }
    // Signalled on every state change, good ones too, for whoever waits on the connection.
    connection_->Signal();
}

void PulsePlaybackStream::OnDrained(bool success) {
    drain_.reset();
    // After a failure the source has already heard from Failed; it must not also be told that
    // everything was played.
    if (!success || failed_) return;
    // Idle until the owner starts over: corked, so the server does not keep asking.
    Cork(true);
    // Comes last, so the stream has already been asked to cork when the source reacts.
    source_->Drained();
}

}  // namespace mivalto::pulse

void InstallPulsePlayback() {
    mivalto::playback::SetPlaybackConnector(
        [](std::chrono::milliseconds timeout) -> std::shared_ptr<mivalto::playback::Connection> {
            auto connection = mivalto::pulse::PulseConnection::Connect(timeout);
            if (!connection) return nullptr;
            return std::make_shared<mivalto::pulse::PulsePlaybackConnection>(std::move(connection));
        });
}
