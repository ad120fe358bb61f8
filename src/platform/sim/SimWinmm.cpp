/*
 * Simulates wave input and its mixers in memory, for one open recording at a time. Fill pours
 * samples into the queued buffers, and full ones go back to the caller as posted MM_WIM_DATA
 * messages; bytes that find no buffer wait in held_ up to reserveBytes, and the rest are counted
 * as lost. Stopping drains held_ into whatever buffers are queued or added later. Mixer calls work
 * out lines and controls afresh from the device's SimMixer on each query. The public calls take
 * mutex_ where they touch shared state, while the private helpers expect it to be held already.
 */
#include "platform/sim/SimWinmm.h"

#include "platform/user32.h"

#include <algorithm>
#include <cstring>

namespace mivalto::sim {

namespace {

// Sits in the low half of a line ID to mark the destination itself rather than one of its sources.
constexpr DWORD kSourceNone = 0xFFFF;

// Packs the destination into the high 16 bits and the source into the low 16. Source 2 of
// destination 1 gives 0x00010002, and destination 1 itself (source -1) gives 0x0001FFFF.
// mixerGetLineInfo takes the ID apart the same way, so both must change together.
DWORD LineId(UINT dest, int source) {
    return (static_cast<DWORD>(dest) << 16) | (source < 0 ? kSourceNone : static_cast<DWORD>(source));
}

// The array size is deduced, so a longer name is cut to N - 1 characters and the result always
// ends in a zero.
template <size_t N>
void CopyName(char (&out)[N], const std::string& name) {
    const size_t n = std::min(name.size(), N - 1);
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

// Tests that all MUX bits are present rather than testing for equality, so the MIXER list type,
// whose value contains those bits, is treated as a selector too.
bool IsSelector(DWORD type) {
    return (type & MIXERCONTROL_CONTROLTYPE_MUX) == MIXERCONTROL_CONTROLTYPE_MUX;
}

// One item per source unless the test scripts another count, which lets a selector disagree with
// the list of sources.
DWORD SelectorItems(const SimDestination& d) {
    return d.selectorItems.value_or(static_cast<DWORD>(d.sources.size()));
}

}  // namespace

void SimWinmm::AddDevice(SimDevice device) {
    if (device.mixer) {
        for (auto& d : device.mixer->destinations) {
            // Values the test already set are kept and missing ones become 0: three items with one
            // preset value gain two zeros. The control detail calls compare the caller's item
            // count with this size.
            d.selectorValues.resize(SelectorItems(d), 0);
            // Channels without a scripted volume start near the middle of the 0 to 65535 range.
            for (auto& s : d.sources) s.volume.resize(s.channels, 0x8000);
        }
    }
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
    DevicesChanged();
}

void SimWinmm::RemoveDevice(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Devices are addressed by position, so the ones behind a removed device move down by one.
    // Every device with this name goes, and the change message is posted even if none matched.
    std::erase_if(devices_, [&](const SimDevice& d) { return d.name == name; });
    DevicesChanged();
}

void SimWinmm::DevicesChanged() {
    // Nothing is posted until a window has been registered through waveInSetDeviceChangeWindow.
    if (changeWindow_ != 0) PostMessageA(changeWindow_, MM_WIM_DEVICESCHANGED, 0, 0);
}

MMRESULT SimWinmm::waveInGetDevKey(UINT id, std::string* key) {
    std::lock_guard lock(mutex_);
    // WAVE_MAPPER is accepted here and yields the key of the preferred device.
    const UINT dev = Resolve(id);
    if (dev >= devices_.size()) return MMSYSERR_BADDEVICEID;
    *key = devices_[dev].name;
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInGetDriverStatus(std::string* reason) {
    // A scripted reason in driverDown makes the status fail; the reason is written only in that
    // case.
    if (!driverDown) return MMSYSERR_NOERROR;
    *reason = *driverDown;
    return MMSYSERR_NODRIVER;
}

MMRESULT SimWinmm::waveInSetDeviceChangeWindow(HWND hwnd) {
    std::lock_guard lock(mutex_);
    changeWindow_ = hwnd;
    return MMSYSERR_NOERROR;
}

// Moves the oldest held bytes into the queued buffers, front first, and hands back each one it
// fills. With 5000 bytes held and three 2000-byte buffers, two go back full and the third stays at
// the front with 1000. Afterwards held_ or queue_ is empty, which Fill relies on to keep the bytes
// in order.
void SimWinmm::FillFromHeld() {
    while (!held_.empty() && !queue_.empty()) {
        WAVEHDR* hdr = queue_.front();
        const size_t n = std::min<size_t>(hdr->dwBufferLength - hdr->dwBytesRecorded, held_.size());
        std::copy_n(held_.begin(), n, hdr->lpData + hdr->dwBytesRecorded);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
        hdr->dwBytesRecorded += static_cast<DWORD>(n);
        if (hdr->dwBytesRecorded == hdr->dwBufferLength) HandBackFront(true);
    }
}

void SimWinmm::LogCall(std::string entry) { log_.push_back(std::move(entry)); }

std::vector<std::string> SimWinmm::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void SimWinmm::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::vector<DWORD_PTR> SimWinmm::QueuedUsers() const {
    std::lock_guard lock(mutex_);
    std::vector<DWORD_PTR> users;
    // The front of the queue comes first, so the result shows the order in which buffers will be
    // filled.
    for (const WAVEHDR* h : queue_) users.push_back(h->dwUser);
    return users;
}

bool SimWinmm::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

HWAVEIN SimWinmm::OpenHandle() const {
    std::lock_guard lock(mutex_);
    return open_;
}

HWND SimWinmm::NotifyWindow() const {
    std::lock_guard lock(mutex_);
    return notify_;
}

// The index after WAVE_MAPPER was resolved. Closing resets neither this nor the format, so both
// can still be read afterwards.
UINT SimWinmm::OpenedDevice() const {
    std::lock_guard lock(mutex_);
    return openedDevice_;
}

WAVEFORMATEX SimWinmm::OpenedFormat() const {
    std::lock_guard lock(mutex_);
    return format_;
}

SimMixer SimWinmm::MixerOf(UINT index) const {
    std::lock_guard lock(mutex_);
    // An unknown index or a device without a mixer gives an empty SimMixer. Otherwise the caller
    // gets a copy, which later mixer calls don't change.
    if (index >= devices_.size() || !devices_[index].mixer) return {};
    return *devices_[index].mixer;
}

// The result may lie outside the device list, for instance when there are no devices, so callers
// compare it with devices_.size() before indexing.
UINT SimWinmm::Resolve(UINT id) const { return id == WAVE_MAPPER ? preferredDevice : id; }

// ---------------------------------------------------------------- wave input

UINT SimWinmm::waveInGetNumDevs() {
    std::lock_guard lock(mutex_);
    return static_cast<UINT>(devices_.size());
}

MMRESULT SimWinmm::waveInGetDevCaps(UINT id, WAVEINCAPSA* caps) {
    std::lock_guard lock(mutex_);
    const UINT dev = Resolve(id);
    if (dev >= devices_.size()) return MMSYSERR_BADDEVICEID;
    CopyName(caps->szPname, devices_[dev].name);
    caps->wChannels = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInOpen(HWAVEIN* handle, UINT id, const WAVEFORMATEX& format, HWND notify) {
    std::lock_guard lock(mutex_);
    // Logged before any check, so failed attempts appear as well. The signed cast makes
    // WAVE_MAPPER read as -1, as in "waveInOpen -1 44100x2".
    LogCall("waveInOpen " + std::to_string(static_cast<int32_t>(id)) + " " +
            std::to_string(format.nSamplesPerSec) + "x" + std::to_string(format.nChannels));
    if (failOpen != MMSYSERR_NOERROR) return failOpen;
    const UINT dev = Resolve(id);
    if (dev >= devices_.size()) return MMSYSERR_BADDEVICEID;
    // The limit is one open recording over all devices, not one per device.
    if (open_ != 0) return MMSYSERR_ALLOCATED;
    // Takes 16-bit PCM in mono or stereo, and the derived fields must agree with each other: 44100
    // Hz stereo needs a block align of 4 and 176400 bytes per second.
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample != 16 ||
        format.nChannels < 1 || format.nChannels > 2 || format.nSamplesPerSec == 0 ||
        format.nBlockAlign != 2 * format.nChannels ||
        format.nAvgBytesPerSec != format.nBlockAlign * format.nSamplesPerSec)
        return WAVERR_BADFORMAT;
    // Each open gets a new number, so a handle kept from an earlier open no longer equals open_
    // and is rejected.
    open_ = nextWave_++;
    openedDevice_ = dev;
    format_ = format;
    notify_ = notify;
    started_ = false;
    lost_ = false;
    // Prepares and lost bytes are counted per open, so failPrepareAt and waveInGetLostBytes refer
    // to the current recording.
    prepares_ = 0;
    lostBytes_ = 0;
    queue_.clear();
    *handle = open_;
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInClose(HWAVEIN h) {
    std::lock_guard lock(mutex_);
    LogCall("waveInClose");
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    // Buffers still queued block the close; waveInReset hands them all back first.
    if (!queue_.empty()) return WAVERR_STILLPLAYING;
    open_ = 0;
    started_ = false;
    notify_ = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInPrepareHeader(HWAVEIN h, WAVEHDR* hdr) {
    std::lock_guard lock(mutex_);
    LogCall("waveInPrepareHeader " + std::to_string(hdr->dwUser));
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    // The count starts at 0 with each open and advances on failure too: failPrepareAt = 2 fails
    // the third prepare and lets the fourth through.
    if (prepares_++ == failPrepareAt) return MMSYSERR_NOMEM;
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInUnprepareHeader(HWAVEIN h, WAVEHDR* hdr) {
    std::lock_guard lock(mutex_);
    LogCall("waveInUnprepareHeader " + std::to_string(hdr->dwUser));
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    // A queued header still belongs to the device and can be unprepared only after it was handed
    // back.
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInAddBuffer(HWAVEIN h, WAVEHDR* hdr) {
    std::lock_guard lock(mutex_);
    LogCall("waveInAddBuffer " + std::to_string(hdr->dwUser));
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (lost_) return MMSYSERR_NODRIVER;
    // Clearing DONE and the byte count lets a header that was handed back be queued again without
    // a new prepare.
    hdr->dwFlags = (hdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    hdr->dwBytesRecorded = 0;
    queue_.push_back(hdr);
    // Held bytes go into the new buffer at once, both while recording and while draining after a
    // stop. Before the first start the buffer just waits.
    if (started_ || draining_) FillFromHeld();
    // Once the last held bytes are placed, a partly filled buffer goes back too. With 5000 bytes
    // held at the stop and 4000-byte buffers, the first one added returns full, the second returns
    // with 1000, and NoticeStop can then report the end.
    if (draining_ && held_.empty()) HandBackFront(false);
    NoticeStop();
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInStart(HWAVEIN h) {
    std::lock_guard lock(mutex_);
    LogCall("waveInStart");
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    if (failStart != MMSYSERR_NOERROR) return failStart;
    if (lost_) return MMSYSERR_NODRIVER;
    started_ = true;
    // Starting again calls off a drain or a pending stop, including its MM_WIM_STOPPED message.
    // Bytes in held_ are kept and reach the next buffers.
    draining_ = false;
    ending_ = false;
    stopNotice_ = false;
    return MMSYSERR_NOERROR;
}

// Takes the front buffer off the queue, marks it done and posts it to the notify window. With
// evenIfEmpty false, a buffer without data stays queued. Returns whether one was handed back,
// which lets waveInReset loop on it.
bool SimWinmm::HandBackFront(bool evenIfEmpty) {
    if (queue_.empty()) return false;
    WAVEHDR* hdr = queue_.front();
    if (!evenIfEmpty && hdr->dwBytesRecorded == 0) return false;
    queue_.pop_front();
    // The flags change before the message is posted, so whoever receives it finds a header that
    // can be unprepared or queued again.
    hdr->dwFlags = (hdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (notify_ != 0)
        PostMessageA(notify_, MM_WIM_DATA, static_cast<WPARAM>(open_), reinterpret_cast<LPARAM>(hdr));
    return true;
}

MMRESULT SimWinmm::waveInStop(HWAVEIN h) {
    std::lock_guard lock(mutex_);
    LogCall("waveInStop");
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    // Also completes a stop begun by waveInBeginStop: with ending_ cleared, NoticeStop below may
    // post the pending message.
    ending_ = false;
    started_ = false;
    draining_ = true;
    FillFromHeld();
    // Returns the partly filled buffer, if there is one. Empty buffers stay queued until
    // waveInReset, so a close straight after a stop may be refused.
    if (held_.empty()) HandBackFront(false);
    NoticeStop();
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInBeginStop(HWAVEIN h) {
    std::lock_guard lock(mutex_);
    // Checked before logging, so a call that isn't offered leaves no trace in the log.
    if (!offersBeginStop) return MMSYSERR_NOTSUPPORTED;
    LogCall("waveInBeginStop");
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    stopNotice_ = true;
    // A running recording goes on, and Fill still accepts samples, until EndStop. One that isn't
    // running has nothing to wait for and moves straight to draining and the notice.
    ending_ = started_;
    if (!ending_) {
        draining_ = true;
        NoticeStop();
    }
    return MMSYSERR_NOERROR;
}

// Finishes what waveInBeginStop started, at the moment the test chooses. Does nothing if no stop
// is pending.
void SimWinmm::EndStop() {
    std::lock_guard lock(mutex_);
    if (!ending_) return;
    ending_ = false;
    started_ = false;
    draining_ = true;
    FillFromHeld();
    if (held_.empty()) HandBackFront(false);
    NoticeStop();
}

// Posts MM_WIM_STOPPED once per waveInBeginStop, and only when the recording has ended and held_
// is empty. Callers hand back filled buffers before calling it, so the message follows the last
// MM_WIM_DATA. While bytes are still held, waveInAddBuffer tries again with each new buffer.
void SimWinmm::NoticeStop() {
    if (!stopNotice_ || ending_ || !held_.empty()) return;
    stopNotice_ = false;
    if (notify_ != 0) PostMessageA(notify_, MM_WIM_STOPPED, static_cast<WPARAM>(open_), 0);
}

MMRESULT SimWinmm::waveInReset(HWAVEIN h) {
    std::lock_guard lock(mutex_);
    LogCall("waveInReset");
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    started_ = false;
    draining_ = false;
    ending_ = false;
    stopNotice_ = false;
    // Held audio is dropped here without being added to lostBytes_.
    held_.clear();
    // Passing true returns the empty buffers as well, so the queue is empty afterwards and
    // waveInClose can succeed.
    while (HandBackFront(true)) {
    }
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInGetLostBytes(HWAVEIN h, uint64_t* bytes) {
    std::lock_guard lock(mutex_);
    // Only the current handle can read the count, so it has to be fetched before closing.
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    *bytes = lostBytes_;
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInGetSuspendedBytes(HWAVEIN h, uint64_t* bytes) {
    std::lock_guard lock(mutex_);
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    *bytes = suspendedBytes.load();
    // The test sets this figure directly; it isn't derived from Fill and an open doesn't reset it.
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::waveInGetLateStartBytes(HWAVEIN h, uint64_t* bytes) {
    std::lock_guard lock(mutex_);
    if (h == 0 || h != open_) return MMSYSERR_INVALHANDLE;
    *bytes = lateStartBytes.load();
    return MMSYSERR_NOERROR;
}

// Plays the part of the microphone and returns how many buffers these samples filled. Buffers
// completed from held_ at the start aren't counted. When not started or after a loss, the samples
// are ignored and not counted as lost.
int SimWinmm::Fill(std::span<const int16_t> samples) {
    std::lock_guard lock(mutex_);
    if (!started_ || lost_) return 0;
    // Older bytes go first. If some are still held after this, the queue is empty, so new samples
    // can only line up behind them.
    FillFromHeld();
    int handedBack = 0;
    const auto* src = reinterpret_cast<const char*>(samples.data());
    size_t left = samples.size_bytes();
    while (left > 0) {
        if (queue_.empty()) {
            // The inner min keeps the unsigned subtraction from wrapping if the test lowers
            // reserveBytes below what is already held. With a reserve of 1000, 900 held and 300
            // left, 100 are kept and 200 are counted as lost.
            const size_t keep = std::min(left, reserveBytes - std::min(reserveBytes, held_.size()));
            held_.insert(held_.end(), src, src + keep);
            lostBytes_ += left - keep;
            break;
        }
        WAVEHDR* hdr = queue_.front();
        const size_t room = hdr->dwBufferLength - hdr->dwBytesRecorded;
        // Samples may span buffers: 3000 bytes into two empty 2000-byte buffers return the first
        // and leave 1000 in the second for the next call.
        const size_t n = std::min(room, left);
        std::memcpy(hdr->lpData + hdr->dwBytesRecorded, src, n);
        hdr->dwBytesRecorded += static_cast<DWORD>(n);
        src += n;
        left -= n;
        if (hdr->dwBytesRecorded == hdr->dwBufferLength) {
            HandBackFront(true);
            ++handedBack;
        }
    }
    return handedBack;
}

bool SimWinmm::ReturnPartial() {
    std::lock_guard lock(mutex_);
    // Hands back a buffer before it is full, while recording goes on. False means the queue is
    // empty or its front buffer has no data yet.
    return HandBackFront(false);
}

void SimWinmm::LoseDevice() {
    std::lock_guard lock(mutex_);
    if (open_ == 0 || lost_) return;
    // What was already recorded goes back before the loss is announced. Empty buffers stay queued
    // for waveInReset to collect.
    HandBackFront(false);
    lost_ = true;
    started_ = false;
    if (notify_ != 0) PostMessageA(notify_, MM_WIM_DEVICELOST, static_cast<WPARAM>(open_), 0);
    // A take that was ending ends with what arrived.
    if (ending_) {
        ending_ = false;
        draining_ = true;
        // NoticeStop waits for held_ to be empty, and waveInAddBuffer refuses buffers after a
        // loss, so the held bytes could never drain and the stop message would never come.
        held_.clear();
        NoticeStop();
    }
}

// ---------------------------------------------------------------- mixer

MMRESULT SimWinmm::Fault(std::string_view call, DWORD flags) {
    // The test's hook runs with mutex_ held. Any result other than MMSYSERR_NOERROR is returned by
    // the calling function before it reads or changes the mixer.
    return mixerFault ? mixerFault(call, flags) : MMSYSERR_NOERROR;
}

UINT SimWinmm::mixerGetNumDevs() {
    std::lock_guard lock(mutex_);
    // Counts devices without a mixer too, so that mixer and wave input share one numbering;
    // opening such a device gives MMSYSERR_NODRIVER.
    return static_cast<UINT>(devices_.size());
}

MMRESULT SimWinmm::mixerOpen(HMIXER* handle, UINT id, DWORD flags) {
    std::lock_guard lock(mutex_);
    LogCall("mixerOpen " + std::to_string(static_cast<int32_t>(id)));
    if (MMRESULT r = Fault("mixerOpen", flags)) return r;
    // Only the wave input flag lets WAVE_MAPPER stand for the preferred device. With other flags
    // the ID is used as it is and fails the range check.
    const UINT dev = flags == MIXER_OBJECTF_WAVEIN ? Resolve(id) : id;
    if (dev >= devices_.size()) return MMSYSERR_BADDEVICEID;
    if (!devices_[dev].mixer) return MMSYSERR_NODRIVER;
    const HMIXER h = nextMixer_++;
    mixers_[h] = dev;
    *handle = h;
    return MMSYSERR_NOERROR;
}

MMRESULT SimWinmm::mixerClose(HMIXER h) {
    std::lock_guard lock(mutex_);
    LogCall("mixerClose");
    return mixers_.erase(h) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// Accepts only handles from mixerOpen, not device indexes. The pointer leads into devices_, which
// may move when a device is added or removed, so it must not be kept beyond the lock.
SimMixer* SimWinmm::MixerFor(UINT_PTR handle) {
    auto it = mixers_.find(handle);
    if (it == mixers_.end()) return nullptr;
    return &*devices_[it->second].mixer;
}

// Serves callers that may pass a handle or a device index: a number that isn't an open handle is
// taken as an index, which the caller then has to check.
UINT SimWinmm::DeviceOfMixer(UINT_PTR handle) const {
    auto it = mixers_.find(handle);
    return it == mixers_.end() ? static_cast<UINT>(handle) : it->second;
}

MMRESULT SimWinmm::mixerGetDevCaps(UINT_PTR idOrHandle, MIXERCAPSA* caps) {
    std::lock_guard lock(mutex_);
    if (MMRESULT r = Fault("mixerGetDevCaps", 0)) return r;
    const UINT dev = DeviceOfMixer(idOrHandle);
    if (dev >= devices_.size() || !devices_[dev].mixer) return MMSYSERR_BADDEVICEID;
    const SimMixer& m = *devices_[dev].mixer;
    CopyName(caps->szPname, m.name);
    caps->cDestinations = static_cast<DWORD>(m.destinations.size());
    return MMSYSERR_NOERROR;
}

// Numbers the controls from 1 in a fixed order: for each destination its selector, then the
// volumes of its sources. A selector with three sources, the second without volume, gives 1 for
// the selector, 2 for source 0 and 3 for source 2. IDs aren't stored, so they hold only while the
// mixer keeps its shape.
std::vector<SimWinmm::Control> SimWinmm::ControlsOf(const SimMixer& m) const {
    std::vector<Control> controls;
    for (UINT d = 0; d < m.destinations.size(); ++d) {
        const auto& dest = m.destinations[d];
        if (dest.selectorType)
            controls.push_back({static_cast<DWORD>(controls.size() + 1), *dest.selectorType, {d, -1}});
        for (int s = 0; s < static_cast<int>(dest.sources.size()); ++s)
            if (dest.sources[s].hasVolume)
                controls.push_back({static_cast<DWORD>(controls.size() + 1),
                                    MIXERCONTROL_CONTROLTYPE_VOLUME, {d, s}});
    }
    return controls;
}

void SimWinmm::FillLine(const SimMixer& m, LineRef ref, MIXERLINEA* line) const {
    const auto& dest = m.destinations[ref.dest];
    // Saved because the next step wipes the whole structure, including the size the caller had
    // set. Callers must also read their query fields before this point.
    const DWORD cb = line->cbStruct;
    *line = MIXERLINEA{};
    line->cbStruct = cb;
    line->dwDestination = ref.dest;
    line->dwLineID = LineId(ref.dest, ref.source);
    line->fdwLine = 1;  // active
    // A negative source describes the destination itself, with its connections and selector;
    // otherwise the line is a source with at most a volume control.
    if (ref.source < 0) {
        line->dwComponentType = dest.componentType;
        line->cChannels = dest.channels;
        line->cConnections = static_cast<DWORD>(dest.sources.size());
        line->cControls = dest.selectorType ? 1 : 0;
        CopyName(line->szShortName, dest.name);
        CopyName(line->szName, dest.name);
    } else {
        const auto& src = dest.sources[ref.source];
        line->dwSource = static_cast<DWORD>(ref.source);
        line->dwComponentType = src.componentType;
        line->cChannels = src.channels;
        line->cControls = src.hasVolume ? 1 : 0;
        CopyName(line->szShortName, src.name);
        CopyName(line->szName, src.name);
    }
}

MMRESULT SimWinmm::mixerGetLineInfo(HMIXEROBJ h, MIXERLINEA* line, DWORD flags) {
    std::lock_guard lock(mutex_);
    // Strips the other flag bits, so the switch and the log see only the kind of query.
    const DWORD query = flags & MIXER_GETLINEINFOF_QUERYMASK;
    LogCall("mixerGetLineInfo " + std::to_string(query));
    if (MMRESULT r = Fault("mixerGetLineInfo", flags)) return r;
    SimMixer* m = MixerFor(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    const UINT dests = static_cast<UINT>(m->destinations.size());
    switch (query) {
    case MIXER_GETLINEINFOF_DESTINATION:
        if (line->dwDestination >= dests) return MMSYSERR_INVALPARAM;
        FillLine(*m, {line->dwDestination, -1}, line);
        return MMSYSERR_NOERROR;
    case MIXER_GETLINEINFOF_SOURCE:
        if (line->dwDestination >= dests ||
            line->dwSource >= m->destinations[line->dwDestination].sources.size())
            return MMSYSERR_INVALPARAM;
        FillLine(*m, {line->dwDestination, static_cast<int>(line->dwSource)}, line);
        return MMSYSERR_NOERROR;
    case MIXER_GETLINEINFOF_LINEID: {
        const UINT d = line->dwLineID >> 16;
        // The reverse of LineId: 0x00010002 becomes destination 1, source 2, while a low half of
        // 0xFFFF asks for the destination itself.
        const DWORD s = line->dwLineID & 0xFFFF;
        if (d >= dests) return MIXERR_INVALLINE;
        if (s == kSourceNone) {
            FillLine(*m, {d, -1}, line);
            return MMSYSERR_NOERROR;
        }
        if (s >= m->destinations[d].sources.size()) return MIXERR_INVALLINE;
        FillLine(*m, {d, static_cast<int>(s)}, line);
        return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
        // All destinations are searched before any source, so a destination wins if both have the
        // wanted type; among equals the first is taken.
        for (UINT d = 0; d < dests; ++d)
            if (m->destinations[d].componentType == line->dwComponentType) {
                FillLine(*m, {d, -1}, line);
                return MMSYSERR_NOERROR;
            }
        for (UINT d = 0; d < dests; ++d)
            for (size_t s = 0; s < m->destinations[d].sources.size(); ++s)
                if (m->destinations[d].sources[s].componentType == line->dwComponentType) {
                    FillLine(*m, {d, static_cast<int>(s)}, line);
                    return MMSYSERR_NOERROR;
                }
        return MIXERR_INVALLINE;
    default:
        return MMSYSERR_INVALFLAG;
    }
}

MMRESULT SimWinmm::mixerGetLineControls(HMIXEROBJ h, MIXERLINECONTROLSA* controls, DWORD flags) {
    std::lock_guard lock(mutex_);
    const DWORD query = flags & MIXER_GETLINECONTROLSF_QUERYMASK;
    LogCall("mixerGetLineControls " + std::to_string(query));
    if (MMRESULT r = Fault("mixerGetLineControls", flags)) return r;
    SimMixer* m = MixerFor(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    const auto all = ControlsOf(*m);

    auto fill = [&](const Control& c, MIXERCONTROLA* out) {
        *out = MIXERCONTROLA{};
        out->cbStruct = sizeof(MIXERCONTROLA);
        out->dwControlID = c.id;
        out->dwControlType = c.type;
        const auto& dest = m->destinations[c.line.dest];
        if (IsSelector(c.type)) {
            // A selector reports its item count and takes 0 or 1 per item, whereas a volume spans
            // 0 to 65535 and so has 65536 steps.
            out->fdwControl = 2;  // multiple items
            out->cMultipleItems = SelectorItems(dest);
            CopyName(out->szName, "Recording source");
            out->Bounds.dwMaximum = 1;
        } else {
            CopyName(out->szName, "Volume");
            out->Bounds.dwMaximum = 65535;
            out->Metrics.cSteps = 65536;
        }
        // Copied from the long name and cut to fit: in a 16-character field "Recording source"
        // loses its last letter to the closing zero.
        CopyName(out->szShortName, out->szName);
    };

    switch (query) {
    case MIXER_GETLINECONTROLSF_ONEBYTYPE:
        // The control must have all the requested type bits, so a search for a MUX also finds a
        // selector of the MIXER type. The first match on the line is returned.
        for (const auto& c : all)
            if (LineId(c.line.dest, c.line.source) == controls->dwLineID &&
                (c.type & controls->dwControlType) == controls->dwControlType) {
                fill(c, controls->pamxctrl);
                return MMSYSERR_NOERROR;
            }
        return MIXERR_INVALCONTROL;
    case MIXER_GETLINECONTROLSF_ONEBYID:
        for (const auto& c : all)
            if (c.id == controls->dwControlID) {
                fill(c, controls->pamxctrl);
                // The caller knew only the control ID, so the line it belongs to is passed back as
                // well.
                controls->dwLineID = LineId(c.line.dest, c.line.source);
                return MMSYSERR_NOERROR;
            }
        return MIXERR_INVALCONTROL;
    case MIXER_GETLINECONTROLSF_ALL: {
        // Fills at most cControls entries and succeeds with a partial list. If nothing was filled,
        // because the line is unknown, has no controls or there was no room, the result is
        // MIXERR_INVALLINE.
        DWORD n = 0;
        for (const auto& c : all)
            if (LineId(c.line.dest, c.line.source) == controls->dwLineID && n < controls->cControls)
                fill(c, &controls->pamxctrl[n++]);
        return n ? MMSYSERR_NOERROR : MIXERR_INVALLINE;
    }
    default:
        return MMSYSERR_INVALFLAG;
    }
}

MMRESULT SimWinmm::mixerGetControlDetails(HMIXEROBJ h, MIXERCONTROLDETAILS* details, DWORD flags) {
    std::lock_guard lock(mutex_);
    LogCall("mixerGetControlDetails " + std::to_string(details->dwControlID));
    if (MMRESULT r = Fault("mixerGetControlDetails", flags)) return r;
    SimMixer* m = MixerFor(h);
    if (!m) return MMSYSERR_INVALHANDLE;
    for (const auto& c : ControlsOf(*m)) {
        if (c.id != details->dwControlID) continue;
        auto& dest = m->destinations[c.line.dest];
        if (IsSelector(c.type)) {
            // A selector is read as one channel with exactly as many items as it has; a different
            // count is refused before paDetails is touched.
            if (details->cChannels != 1 || details->cMultipleItems != dest.selectorValues.size())
                return MMSYSERR_INVALPARAM;
            auto* out = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details->paDetails);
            for (size_t j = 0; j < dest.selectorValues.size(); ++j) out[j].fValue = dest.selectorValues[j];
            return MMSYSERR_NOERROR;
        }
        const auto& vol = dest.sources[c.line.source].volume;
        // Fewer channels than the control has are allowed: asking for one on a stereo volume
        // returns the first channel only.
        if (details->cMultipleItems != 0 || details->cChannels > vol.size()) return MMSYSERR_INVALPARAM;
        auto* out = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails);
        for (DWORD ch = 0; ch < details->cChannels; ++ch) out[ch].dwValue = vol[ch];
        return MMSYSERR_NOERROR;
    }
    return MIXERR_INVALCONTROL;
}

MMRESULT SimWinmm::mixerSetControlDetails(HMIXEROBJ h, const MIXERCONTROLDETAILS* details, DWORD flags) {
    std::lock_guard lock(mutex_);
    // The entry is logged on the way out, not at the start as in the other calls, so that the
    // values set can be appended. Each return therefore has to log it itself.
    std::string entry = "mixerSetControlDetails " + std::to_string(details->dwControlID);
    if (MMRESULT r = Fault("mixerSetControlDetails", flags)) {
        LogCall(entry);
        return r;
    }
    SimMixer* m = MixerFor(h);
    if (!m) {
        LogCall(entry);
        return MMSYSERR_INVALHANDLE;
    }
    for (const auto& c : ControlsOf(*m)) {
        if (c.id != details->dwControlID) continue;
        auto& dest = m->destinations[c.line.dest];
        if (IsSelector(c.type)) {
            if (details->cChannels != 1 || details->cMultipleItems != dest.selectorValues.size()) {
                LogCall(entry);
                return MMSYSERR_INVALPARAM;
            }
            const auto* in = static_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(details->paDetails);
            for (size_t j = 0; j < dest.selectorValues.size(); ++j) {
                dest.selectorValues[j] = in[j].fValue;
                // Setting three items to 0, 1, 0 on control 1 logs "mixerSetControlDetails 1 0 1
                // 0".
                entry += " " + std::to_string(in[j].fValue);
            }
            LogCall(entry);
            return MMSYSERR_NOERROR;
        }
        auto& vol = dest.sources[c.line.source].volume;
        if (details->cMultipleItems != 0 || details->cChannels > vol.size()) {
            LogCall(entry);
            return MMSYSERR_INVALPARAM;
        }
        const auto* in = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails);
        // One value for a multi-channel control sets every channel alike.
        for (size_t ch = 0; ch < vol.size(); ++ch)
            vol[ch] = in[details->cChannels == 1 ? 0 : ch].dwValue;
        // Logs the values as passed, so one value applied to both channels of a stereo volume
        // appears once.
        for (DWORD ch = 0; ch < details->cChannels; ++ch) entry += " " + std::to_string(in[ch].dwValue);
        LogCall(entry);
        return MMSYSERR_NOERROR;
    }
    // An unknown control ID is logged too, without values.
    LogCall(entry);
    return MIXERR_INVALCONTROL;
}

}  // namespace mivalto::sim
