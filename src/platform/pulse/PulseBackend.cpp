#include "platform/pulse/PulseBackend.h"
#include "platform/messageloop.h"

#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseMixer.h"
#include "platform/pulse/PulseRecordStream.h"
#include "platform/pulse/PulseSources.h"
#include "platform/pulse/PulseStandby.h"
#include "platform/user32.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mivalto::pulse {

namespace {

constexpr DWORD kFormats16Bit = 0x0CCC;  // WAVE_FORMAT_{1,2,4}{M,S}16
constexpr HWAVEIN kFirstWaveHandle = 0x1000;
constexpr HMIXER kFirstMixerHandle = 0x10000;
// The backend's own window: a take's release timer, run on the UI thread (WaveIn::ArmRelease).
constexpr const char* kClockClass = "MivaltoWaveClock";
constexpr UINT kMsgRelease = WM_USER + 1;  // wParam: the wave input

struct Device {
    std::string source;  // the server's name of the source
    std::string name;    // what waveInGetDevCapsA shows, at most 31 bytes
    uint8_t channels = 2;
    uint32_t rate = 44100;
    pa_usec_t burst = 0;  // the source's configured latency as listed
};

// A stream that is never started has no one to tell.
class NoListener final : public PulseRecordStream::Listener {
public:
    void BufferDone(void*, uint32_t) override {}
    void DeviceGone() override {}
};
NoListener g_noListener;

// One open wave input: the record stream and whom to tell.
class WaveIn final : public PulseRecordStream::Listener {
public:
    // clock: the backend's window for timed releases, 0 for none.
    WaveIn(HWAVEIN handle, HWND notify, HWND clock) : handle_(handle), notify_(notify), clock_(clock) {}

    void BufferDone(void* token, uint32_t bytesRecorded) override {
        auto* hdr = static_cast<WAVEHDR*>(token);
        hdr->dwBytesRecorded = bytesRecorded;
        hdr->dwFlags = (hdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        --queued;
        if (notify_ != 0) {
            PostMessageA(notify_, MM_WIM_DATA, static_cast<WPARAM>(handle_), reinterpret_cast<LPARAM>(hdr));
        }
    }

    void DeviceGone() override {
        if (notify_ != 0) PostMessageA(notify_, MM_WIM_DEVICELOST, static_cast<WPARAM>(handle_), 0);
    }

    void Ended() override {
        if (notify_ != 0) PostMessageA(notify_, MM_WIM_STOPPED, static_cast<WPARAM>(handle_), 0);
    }

    // The UI thread wakes for every buffer handed out: it hands out the buffers the wall
    // clock or the pacing held back itself, at their time, and the reader wakes only for audio.
    bool ArmRelease(pa_usec_t at) override {
        return clock_ != 0 && PostMessageAt(clock_, kMsgRelease, static_cast<WPARAM>(handle_), 0, at);
    }

    void CancelRelease() override {
        if (clock_ != 0) CancelMessageAt(clock_, kMsgRelease, static_cast<WPARAM>(handle_));
    }

    std::unique_ptr<PulseRecordStream> stream;
    uint32_t frameBytes = 2;
    // Buffers handed to the stream and not yet back: added on the UI thread, handed back on
    // the reader's.
    std::atomic<int> queued{0};

private:
    HWAVEIN handle_;
    HWND notify_;
    HWND clock_;
};

class PulseBackend final : public WinmmBackend {
public:
    ~PulseBackend() override {
        // No attempt runs and no loss is told from here on: both reach into this object.
        reconnector_.Stop();
        std::shared_ptr<PulseConnection> link;
        {
            std::lock_guard lock(linkMutex_);
            link = link_;
        }
        for (const auto& c : {connection_, link}) {
            if (!c) continue;
            c->ForgetLostHandler();
            PulseConnection::Lock lock(*c);
            pa_context_set_subscribe_callback(c->context(), nullptr, nullptr);
        }
        // Streams first: they hold the connection and must close before it stops its thread.
        waveIns_.clear();
        standbys_.Clear();
        mixers_.clear();
        if (clock_ != 0) DestroyWindow(clock_);
    }

    UINT waveInGetNumDevs() override { return Refresh(); }

    MMRESULT waveInGetDevCaps(UINT id, WAVEINCAPSA* caps) override {
        if (id == WAVE_MAPPER) {
            if (!Connection()) return MMSYSERR_NODRIVER;
            std::string("Default").copy(caps->szPname, 7);
            caps->vDriverVersion = PA_API_VERSION;
            caps->dwFormats = kFormats16Bit;
            caps->wChannels = 2;
            return MMSYSERR_NOERROR;
        }
        const Device* d = DeviceFor(id);
        if (!d) return connection_ ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
        const std::string name = CutUtf8(d->name, sizeof(caps->szPname) - 1);
        name.copy(caps->szPname, name.size());
        caps->vDriverVersion = PA_API_VERSION;
        caps->dwFormats = kFormats16Bit;
        caps->wChannels = d->channels;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInOpen(HWAVEIN* handle, UINT id, const WAVEFORMATEX& f, HWND notify) override {
        if (!Capturable(f)) return WAVERR_BADFORMAT;
        std::string source;  // empty: the default source
        pa_usec_t burst = 0;
        if (id != WAVE_MAPPER) {
            const Device* d = DeviceFor(id);
            if (!d) return connection_ ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
            source = d->source;
            burst = d->burst;
        }
        std::shared_ptr<PulseConnection> c = Connection();
        if (!c) return MMSYSERR_NODRIVER;

        const HWAVEIN h = nextWave_++;
        auto w = std::make_unique<WaveIn>(h, notify, notify != 0 ? Clock() : 0);
        const auto channels = static_cast<uint8_t>(f.nChannels);
        // A standby of the source in the take's format becomes the take's stream: it is ready
        // now, where a new stream on PipeWire is ready only some 35 ms after the click, and
        // the take would lack the audio of those milliseconds.
        Standbys::Loan loan = standbys_.Lend(source, {f.nSamplesPerSec, channels});
        if (loan.stream) {
            w->stream = std::move(loan.stream);
            w->stream->HandTo(w.get());
        } else {
            PulseRecordStream::OpenError error = PulseRecordStream::OpenError::None;
            w->stream = PulseRecordStream::Open(c, source, f.nSamplesPerSec, channels, w.get(), &error, burst);
            if (!w->stream) return OpenFailure(error, *c);
        }
        w->frameBytes = f.nBlockAlign;
        standbys_.TakeOpened(h, source, w->stream.get(), loan.lender);
        waveIns_.emplace(h, std::move(w));
        *handle = h;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInClose(HWAVEIN h) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        if (w->queued > 0) return WAVERR_STILLPLAYING;
        // A server that did not deliver the take's end in time may not answer now: no standby
        // is opened in the stream's place (the opener waits for the server), the next take
        // opens its own.
        if (w->stream->EndStalled()) w->stream.reset();
        // The close is a stop's last step: a server that stops answering just now holds the
        // caller no longer than the stop's own shortest wait, and the next take opens its own.
        standbyWait_ = std::chrono::milliseconds(TakeClock::kStopWaitMinMs);
        standbys_.TakeClosed(h, std::move(w->stream));
        standbyWait_ = kServerTimeout;
        waveIns_.erase(h);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* hdr) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        hdr->dwFlags |= WHDR_PREPARED;
        w->stream->FitFragmentTo(hdr->dwBufferLength);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* hdr) override {
        if (!Find(h)) return MMSYSERR_INVALHANDLE;
        if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        hdr->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* hdr) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        const DWORD flags = hdr->dwFlags;
        hdr->dwFlags = (flags & ~WHDR_DONE) | WHDR_INQUEUE;
        hdr->dwBytesRecorded = 0;
        ++w->queued;
        // Whole frames only: a tail shorter than a frame stays unused.
        if (!w->stream->Queue({hdr, hdr->lpData, hdr->dwBufferLength / w->frameBytes * w->frameBytes})) {
            --w->queued;
            hdr->dwFlags = flags;
            return MMSYSERR_NODRIVER;
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInStart(HWAVEIN h) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        if (!w->stream->Start()) return MMSYSERR_NODRIVER;
        standbys_.TakeRunning(h, true);  // after the start: the take's first audio comes at the short latency
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInStop(HWAVEIN h) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        w->stream->Stop();
        standbys_.TakeRunning(h, false);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInBeginStop(HWAVEIN h) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        w->stream->BeginStop();
        standbys_.TakeRunning(h, false);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInReset(HWAVEIN h) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        w->stream->Reset();
        standbys_.TakeRunning(h, false);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInExpectFormat(HMIXER h, const WAVEFORMATEX& f) override {
        auto it = mixers_.find(h);
        if (h != 0 && it == mixers_.end()) return MMSYSERR_INVALHANDLE;
        if (!Capturable(f)) return WAVERR_BADFORMAT;
        const Standbys::Format format{f.nSamplesPerSec, static_cast<uint8_t>(f.nChannels)};
        if (h == 0) {
            standbys_.Expect(format);
        } else {
            standbys_.Expect(h, format);
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInGetDevKey(UINT id, std::string* key) override {
        const Device* d = DeviceFor(id);
        if (!d) return connection_ ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
        *key = d->source;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInSetDeviceChangeWindow(HWND hwnd) override {
        changeWindow_.store(hwnd, std::memory_order_release);
        if (hwnd == 0) {
            reconnector_.Halt();
            return MMSYSERR_NOERROR;
        }
        // Watched, the connection is kept up: made again in the background whenever it is
        // lost or could not be made, and the window is told when it comes and goes.
        if (!Connection()) reconnector_.Kick();
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInGetDriverStatus(std::string* reason) override {
        if (Connection()) return MMSYSERR_NOERROR;
        std::lock_guard lock(linkMutex_);
        *reason = reason_;
        return MMSYSERR_NODRIVER;
    }

    MMRESULT waveInGetLostBytes(HWAVEIN h, uint64_t* bytes) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        *bytes = w->stream->LostBytes();
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInGetSuspendedBytes(HWAVEIN h, uint64_t* bytes) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        *bytes = w->stream->SuspendedBytes();
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInGetLateStartBytes(HWAVEIN h, uint64_t* bytes) override {
        WaveIn* w = Find(h);
        if (!w) return MMSYSERR_INVALHANDLE;
        *bytes = w->stream->LateStartBytes();
        return MMSYSERR_NOERROR;
    }

    UINT mixerGetNumDevs() override { return Refresh(); }

    MMRESULT mixerOpen(HMIXER* handle, UINT id, DWORD /*flags*/) override {
        // Mixer ids and wave input ids are the same numbers, so both kinds of open agree.
        const Device* d = DeviceFor(id);
        if (!d) return connection_ ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
        const HMIXER h = nextMixer_++;
        standbys_.Add(h, {d->source, d->burst, d->rate, d->channels});
        mixers_.emplace(h, MixerBinding{*d, id});
        *handle = h;
        return MMSYSERR_NOERROR;
    }

    MMRESULT mixerClose(HMIXER h) override {
        if (!mixers_.erase(h)) return MMSYSERR_INVALHANDLE;
        standbys_.Remove(h);
        return MMSYSERR_NOERROR;
    }

    MMRESULT mixerGetDevCaps(UINT_PTR idOrHandle, MIXERCAPSA* caps) override {
        const Device* d = nullptr;
        if (auto it = mixers_.find(idOrHandle); it != mixers_.end()) {
            d = &it->second.device;
        } else if (idOrHandle < kFirstMixerHandle) {
            d = DeviceFor(static_cast<UINT>(idOrHandle));
        }
        if (!d) return connection_ ? MMSYSERR_BADDEVICEID : MMSYSERR_NODRIVER;
        const std::string name = CutUtf8(d->name, sizeof(caps->szPname) - 1);
        name.copy(caps->szPname, name.size());
        caps->vDriverVersion = PA_API_VERSION;
        caps->cDestinations = 1;
        return MMSYSERR_NOERROR;
    }

    MMRESULT mixerGetLineInfo(HMIXEROBJ h, MIXERLINEA* line, DWORD flags) override {
        std::optional<PulseMixer> m;
        if (MMRESULT r = Mixer(h, &m); r != MMSYSERR_NOERROR) return r;
        return m->GetLineInfo(line, flags);
    }

    MMRESULT mixerGetLineControls(HMIXEROBJ h, MIXERLINECONTROLSA* controls, DWORD flags) override {
        std::optional<PulseMixer> m;
        if (MMRESULT r = Mixer(h, &m); r != MMSYSERR_NOERROR) return r;
        return m->GetLineControls(controls, flags);
    }

    MMRESULT mixerGetControlDetails(HMIXEROBJ h, MIXERCONTROLDETAILS* details, DWORD flags) override {
        if (flags != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
        std::optional<PulseMixer> m;
        if (MMRESULT r = Mixer(h, &m); r != MMSYSERR_NOERROR) return r;
        return m->GetControlDetails(details);
    }

    MMRESULT mixerSetControlDetails(HMIXEROBJ h, const MIXERCONTROLDETAILS* details, DWORD flags) override {
        if (flags != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
        std::optional<PulseMixer> m;
        if (MMRESULT r = Mixer(h, &m); r != MMSYSERR_NOERROR) return r;
        PulseMixer::Change change;
        if (MMRESULT r = m->PlanSetControlDetails(details, &change); r != MMSYSERR_NOERROR) return r;
        const std::string& source = mixers_.at(h).device.source;
        bool ok = true;
        switch (change.kind) {
            case PulseMixer::Change::Kind::None: break;
            case PulseMixer::Change::Kind::Port: ok = SetSourcePort(*connection_, source, change.port); break;
            case PulseMixer::Change::Kind::Volume: ok = SetSourceVolume(*connection_, source, change.volume); break;
        }
        return ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

private:
    struct MixerBinding {
        Device device;
        UINT id;
    };

    using Standbys = PulseStandby<PulseRecordStream>;

    // Why a take's stream did not open, in winmm's words.
    static MMRESULT OpenFailure(PulseRecordStream::OpenError error, const PulseConnection& c) {
        switch (error) {
            case PulseRecordStream::OpenError::BadFormat: return WAVERR_BADFORMAT;
            case PulseRecordStream::OpenError::NoSource: return MMSYSERR_BADDEVICEID;
            default: return c.Alive() ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
        }
    }

    static bool Capturable(const WAVEFORMATEX& f) {
        return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels != 0 &&
               f.nBlockAlign == 2 * f.nChannels && f.nChannels <= PA_CHANNELS_MAX;
    }

    // The standbys' opener: a corked stream on the source, started only when a take in its
    // format takes it over. While it exists the server runs the source (and, for a monitor,
    // its sink) at our short standby latency, so a take gets its first audio at once instead
    // of after the sink's long buffer, and on a stream the server accepted long before the
    // click. A connection made anew here revives the other standbys first.
    std::unique_ptr<PulseRecordStream> OpenStandby(const Standbys::Source& s, Standbys::Format f) {
        std::shared_ptr<PulseConnection> c = Connection();
        if (!c) return nullptr;
        PulseRecordStream::OpenError error;
        return PulseRecordStream::Open(c, s.name, f.rate, f.channels, &g_noListener, &error, s.burst,
                                       PulseRecordStream::kStandbyMs, standbyWait_);
    }

    // The window that takes the timed releases, made on the UI thread at the first open that
    // notifies a window; 0 while no event loop wakes for timed messages (a loop that polls).
    HWND Clock() {
        if (clock_ == 0 && MessageTimerAvailable()) {
            RegisterWindowClassA(kClockClass, &ClockProc);  // false once registered: the same procedure
            clock_ = CreateWindowExA(0, kClockClass, "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
            if (clock_ != 0) SetWindowLongA(clock_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
        return clock_;
    }

    static LRESULT ClockProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
        if (msg != kMsgRelease) return 0;
        auto* self = reinterpret_cast<PulseBackend*>(GetWindowLongA(hwnd, GWLP_USERDATA));
        // A release for a wave input closed meanwhile finds nothing.
        if (WaveIn* w = self ? self->Find(static_cast<HWAVEIN>(wParam)) : nullptr; w && w->stream) w->stream->Release();
        return 0;
    }

    static void SubscribeTrampoline(pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
        static_cast<PulseBackend*>(self)->OnSourceEvent(t);
    }

    // On the loop thread: a source came or went.
    void OnSourceEvent(pa_subscription_event_type_t t) {
        const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE ||
            (type != PA_SUBSCRIPTION_EVENT_NEW && type != PA_SUBSCRIPTION_EVENT_REMOVE))
            return;
        NoticeChange();
    }

    // From any thread: the device list changed. One notice until the next listing.
    void NoticeChange() {
        const HWND w = changeWindow_.load(std::memory_order_acquire);
        if (w != 0 && !changePosted_.exchange(true)) PostMessageA(w, MM_WIM_DEVICESCHANGED, 0, 0);
    }

    static std::string ReasonText(int error) {
        return error == PA_OK ? std::string() : std::string(pa_strerror(error));
    }

    // On the loop thread of a connection that was made: the server went away, and with it
    // every device. A watched backend connects again in the background.
    void OnConnectionLost(int error) {
        {
            std::lock_guard lock(linkMutex_);
            reason_ = ReasonText(error);
        }
        NoticeChange();
        if (changeWindow_.load(std::memory_order_acquire) != 0) reconnector_.Kick();
    }

    // A new connection, subscribed to source events. From any thread but a loop thread.
    std::shared_ptr<PulseConnection> Connect() {
        int error = PA_OK;
        std::shared_ptr<PulseConnection> c =
            PulseConnection::Connect(kConnectTimeout, [this](int e) { OnConnectionLost(e); }, &error);
        if (!c) {
            std::lock_guard lock(linkMutex_);
            reason_ = ReasonText(error);
            return nullptr;
        }
        PulseConnection::Lock lock(*c);
        pa_context_set_subscribe_callback(c->context(), &SubscribeTrampoline, this);
        OperationPtr op(pa_context_subscribe(c->context(), PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
        return c;
    }

    // On the reconnector's thread: true once a live connection is there. The window learns
    // of a new one through the devices-changed notice and takes it at its next call.
    bool Reconnect() {
        {
            std::lock_guard lock(linkMutex_);
            if (link_ && link_->Alive()) return true;
        }
        std::shared_ptr<PulseConnection> c = Connect();
        if (!c) return false;
        {
            std::lock_guard lock(linkMutex_);
            link_.swap(c);
            reason_.clear();
        }
        NoticeChange();
        // c, the dead connection the window had not taken yet, if any, goes here: never on a
        // loop thread.
        return true;
    }

    // The live connection, or nullptr. Watched, this never waits for a server: the
    // reconnector makes the connection. Unwatched, it connects here, at most once per
    // kRetryAfter when the server is not there.
    std::shared_ptr<PulseConnection> Connection() {
        if (connection_ && connection_->Alive()) return connection_;
        std::shared_ptr<PulseConnection> live;
        {
            std::lock_guard lock(linkMutex_);
            if (link_ && link_->Alive()) live = link_;
        }
        const bool watched = changeWindow_.load(std::memory_order_acquire) != 0;
        if (!live && !watched) {
            const auto now = std::chrono::steady_clock::now();
            if (!lastFailure_ || now - *lastFailure_ >= kRetryAfter) {
                live = Connect();
                if (live) {
                    std::lock_guard lock(linkMutex_);
                    link_ = live;
                    reason_.clear();
                } else {
                    lastFailure_ = now;
                }
            }
        }
        if (!live) {
            connection_.reset();
            if (watched) reconnector_.Kick();
            return nullptr;
        }
        const bool again = hadConnection_;
        connection_ = std::move(live);
        hadConnection_ = true;
        if (again) standbys_.Revive();
        return connection_;
    }

    // Lists the sources anew; the count of devices.
    UINT Refresh() {
        changePosted_.store(false);
        devices_.clear();
        std::shared_ptr<PulseConnection> c = Connection();
        if (!c) return 0;
        std::optional<std::vector<PulseSource>> sources = ListSources(*c);
        if (!sources) return 0;
        for (const PulseSource& s : *sources) {
            devices_.push_back({s.name, s.description, static_cast<uint8_t>(s.spec.channels), s.spec.rate,
                                s.configuredLatency});
        }
        listed_ = true;
        return static_cast<UINT>(devices_.size());
    }

    // The device of an id as of the last listing (listing first if there was none).
    const Device* DeviceFor(UINT id) {
        if (!listed_ || !connection_ || !connection_->Alive()) Refresh();
        return id < devices_.size() ? &devices_[id] : nullptr;
    }

    // The mixer view of an open mixer handle, from the server's current answer.
    MMRESULT Mixer(HMIXEROBJ h, std::optional<PulseMixer>* m) {
        auto it = mixers_.find(h);
        if (it == mixers_.end()) return MMSYSERR_INVALHANDLE;
        std::shared_ptr<PulseConnection> c = Connection();
        if (!c) return MMSYSERR_NODRIVER;
        std::optional<PulseSource> source = GetSource(*c, it->second.device.source);
        if (!source) return MMSYSERR_NODRIVER;
        m->emplace(std::move(*source), it->second.id, it->second.device.name);
        return MMSYSERR_NOERROR;
    }

    WaveIn* Find(HWAVEIN h) {
        auto it = waveIns_.find(h);
        return it == waveIns_.end() ? nullptr : it->second.get();
    }

    // The connection the UI thread uses; link_ is the newest one made, by either thread.
    std::shared_ptr<PulseConnection> connection_;
    bool hadConnection_ = false;
    std::mutex linkMutex_;  // guards link_ and reason_
    std::shared_ptr<PulseConnection> link_;
    std::string reason_;    // why the last connection failed or ended, libpulse's words
    std::optional<std::chrono::steady_clock::time_point> lastFailure_;
    std::vector<Device> devices_;
    bool listed_ = false;
    std::map<HWAVEIN, std::unique_ptr<WaveIn>> waveIns_;
    std::map<HMIXER, MixerBinding> mixers_;
    // The open mixers' standby streams, and the takes they are lent to.
    std::chrono::milliseconds standbyWait_ = kServerTimeout;  // how long a standby's open may wait
    Standbys standbys_{[this](const Standbys::Source& s, Standbys::Format f) { return OpenStandby(s, f); }};
    std::atomic<HWND> changeWindow_{0};
    std::atomic<bool> changePosted_{false};
    HWND clock_ = 0;
    HWAVEIN nextWave_ = kFirstWaveHandle;
    HMIXER nextMixer_ = kFirstMixerHandle;
    // Last: its thread uses the members above, and it starts once they are made.
    PulseReconnector reconnector_{[this] { return Reconnect(); }};
};

}  // namespace

}  // namespace mivalto::pulse

void InstallPulseBackend() { SetWinmmBackend(std::make_shared<mivalto::pulse::PulseBackend>()); }
