/*
 * Records 16-bit audio through the waveIn calls and picks the input device, mixer line and volume
 * that go with it. StartRecord makes a hidden window, opens the device on it and queues a fixed
 * table of buffers; filled ones come back as window messages, pass through the router to
 * OnWindowMessage, reach the owner in DeliverBuffer and are queued again. StopRecord ends a take
 * at once, while BeginStop lets it run out until the device's stopped notice; both paths meet in
 * CloseDevice. The flags stopping_, stopAsked_, delivering_ and ending_ let a handler call back
 * into these methods while one of them is still on the stack. The mixer half relies on a device
 * having been selected first, since that is what opens hMixer_.
 */
#include "capture/WaveInRecorder.h"

#include "platform/user32.h"

#include <algorithm>
#include <cstring>

// The handler captures this, so the object must stay at one address; the header deletes copying
// for that reason. router_ is declared last, so it is built after the fields the handler uses and
// destroyed before them.
WaveInRecorder::WaveInRecorder()
    : router_("WaveInRecorder",
              [this](bool before, bool& handled, LRESULT& result, HWND window, UINT message,
                     WPARAM wParam, LPARAM lParam, intptr_t& userValue) {
                  OnWindowMessage(before, handled, result, window, message, wParam, lParam,
                                  userValue);
              }) {}

WaveInRecorder::~WaveInRecorder() {
    // The owner is going: no event reaches it from here on.
    GotData = nullptr;
    DeviceLost = nullptr;
    Stopped = nullptr;
    if (IsRecording()) StopRecord();
    DestroyMessageWindow();
    if (hMixer_ != 0) {
        mixerClose(hMixer_);
        hMixer_ = 0;
    }
}

// ---------------------------------------------------------------- message window

void WaveInRecorder::CreateMessageWindow() {
    hWnd_ = CreateWindowExA(0, "STATIC", "WAVE_IN_WINDOW", 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    // The routing block has to exist before sc_WatchMsg can fill its tables. ROUTE_AFTER means
    // OnWindowMessage runs once per message, after the window's own procedure.
    router_.sc_Subclass(hWnd_, 0);
    router_.sc_WatchMsg(hWnd_, MM_WIM_DATA, ROUTE_AFTER);
    router_.sc_WatchMsg(hWnd_, MM_WIM_DEVICELOST, ROUTE_AFTER);
    router_.sc_WatchMsg(hWnd_, MM_WIM_STOPPED, ROUTE_AFTER);
}

void WaveInRecorder::DestroyMessageWindow() {
    if (hWnd_ == 0) return;
    // Routing goes first, so messages sent during the window's destruction no longer reach
    // OnWindowMessage. Clearing hWnd_ makes a second call do nothing, which the stop paths and the
    // destructor depend on.
    router_.sc_UnSubclass(hWnd_);
    DestroyWindow(hWnd_);
    hWnd_ = 0;
}

// ---------------------------------------------------------------- capture

void WaveInRecorder::AbandonStart(const std::vector<size_t>& unprepareOrder) {
    // Called only before any buffer has been queued, so the headers can be unprepared without a
    // waveInReset. The device handle must still be open here, hence the close comes after.
    for (size_t i : unprepareOrder)
        waveInUnprepareHeader(hWaveIn_, &buffers_[i].header, sizeof(WAVEHDR));
    waveInClose(hWaveIn_);
    hWaveIn_ = 0;
    DestroyMessageWindow();
}

// Order: window, device lookup, open, prepare all headers, start, queue the buffers. Each failing
// step undoes the ones before it, so a false return leaves IsRecording false and no window behind.
bool WaveInRecorder::StartRecord(int32_t samplerate, int16_t Channels) {
    // The running capture's buffers are queued at the device: rebuilding the table under it
    // would hand the device freed memory.
    if (IsRecording()) return false;
    // A new number marks the old buffer table as gone; DeliverBuffer compares it after the handler
    // returns. The byte counts are cleared even if this start fails later, so they then read 0 and
    // not the previous take's values.
    ++capture_;
    deviceLostRaised_ = false;
    lostInputBytes_ = 0;
    suspendedInputBytes_ = 0;
    lateStartInputBytes_ = 0;
    // A fixed table: the device keeps pointers to these headers while they are queued.
    buffers_.clear();
    buffers_.shrink_to_fit();
    buffers_.resize(static_cast<size_t>(bufferCount_));

    // The window comes before the open because its handle is passed to waveInOpen as the target of
    // the notices. From here on each failure path has to destroy it.
    CreateMessageWindow();

    // The selected device by its key: the listing may have changed since it was selected.
    if (!selectedKey_.empty() && DeviceKey(selectedDevice_) != selectedKey_) {
        // Counting first renews the listing the keys are read from. Example: with devices A, B, C
        // and B selected at index 1, unplugging A moves B to index 0, and the loop stores 0. If B
        // itself is gone the start fails, but selectedKey_ is kept, so a later start searches
        // again.
        const int32_t n = DeviceCount();
        selectedDevice_ = -1;
        for (int32_t i = 0; i < n && selectedDevice_ < 0; ++i)
            if (DeviceKey(i) == selectedKey_) selectedDevice_ = i;
        if (selectedDevice_ < 0) {
            DestroyMessageWindow();
            return false;
        }
    }
    const WAVEFORMATEX format =
        MakePcm16Format(static_cast<DWORD>(samplerate), static_cast<WORD>(Channels));
    // With no device selected, the index -1 becomes WAVE_MAPPER after the cast, and the system
    // chooses the input.
    if (waveInOpen(&hWaveIn_, static_cast<UINT>(selectedDevice_), &format,
                   static_cast<DWORD_PTR>(hWnd_), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
        // IsRecording tests this handle, so it must be 0 after a failed open whatever the call
        // left in it.
        hWaveIn_ = 0;
        DestroyMessageWindow();
        return false;
    }

    for (size_t i = 0; i < buffers_.size(); ++i) {
        CaptureBuffer& b = buffers_[i];
        // The default 10240 bytes give 5120 samples, or 2560 stereo frames. The header keeps a raw
        // pointer into this vector, so samples must not be resized until the device is closed.
        b.samples.assign(static_cast<size_t>(bufferSize_ / 2), 0);
        b.header = WAVEHDR{};
        b.header.lpData = reinterpret_cast<char*>(b.samples.data());
        b.header.dwBufferLength = static_cast<DWORD>(bufferSize_);
        // The index travels with the header and tells DeliverBuffer which table entry came back.
        b.header.dwUser = i;
        if (waveInPrepareHeader(hWaveIn_, &b.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            std::vector<size_t> order;
            // Only headers already prepared are undone, newest first: a failure at i = 2 gives the
            // order 1, 0, and at i = 0 an empty one. Testing before the decrement keeps the
            // unsigned j from wrapping.
            for (size_t j = i; j-- > 0;) order.push_back(j);
            AbandonStart(order);
            return false;
        }
    }

    // Nothing is queued until the start has succeeded. A failure here can therefore unprepare all
    // the headers directly; a header still queued would be refused.
    if (waveInStart(hWaveIn_) != MMSYSERR_NOERROR) {
        std::vector<size_t> order;
        for (size_t j = 0; j < buffers_.size(); ++j) order.push_back(j);
        AbandonStart(order);
        return false;
    }

    for (auto& b : buffers_) waveInAddBuffer(hWaveIn_, &b.header, sizeof(WAVEHDR));
    return true;
}

bool WaveInRecorder::StopRecord() {
    if (stopping_) {  // from a handler while the last audio is handed out
        stopAsked_ = true;
        return true;
    }
    // Read now because CloseDevice clears ending_, and Stopped is owed only for a take that
    // BeginStop was ending.
    const bool ended = ending_;
    if (hWaveIn_ != 0) {
        stopping_ = true;
        // A stop from inside GotData wants no more audio; any other keeps all of it.
        stopAsked_ = delivering_;
        // After BeginStop this waits only for what is left of the device's bounded wait.
        waveInStop(hWaveIn_);
        // Everything recorded up to now reaches the owner before the stop returns: buffers
        // the device returned whose notices still wait in the queue, the partly filled one,
        // and what the device still holds, which fills each buffer queued again.
        MSG m;
        // Messages are taken straight from the queue, bypassing the router. Each delivered buffer
        // is queued again and may bring another notice, so the loop ends when none is waiting or
        // when a handler has asked to stop.
        while (!stopAsked_ && PeekMessageA(&m, hWnd_, MM_WIM_DATA, MM_WIM_DATA, PM_REMOVE))
            DeliverBuffer(m.lParam, false);
        CloseDevice();
    }
    DestroyMessageWindow();
    // Raised last, when the handle and the window are gone, so the handler finds IsRecording false
    // and may start a new capture.
    if (ended && Stopped) Stopped();
    return true;
}

bool WaveInRecorder::BeginStop() {
    // A repeated call is harmless: the first one is still pending and its single Stopped is still
    // to come.
    if (ending_) return true;
    // The device is asked only if a capture is open and no stop or GotData is in progress. In the
    // other cases, or if it refuses, StopRecord does the work; as ending_ is false then, no
    // Stopped is raised.
    if (hWaveIn_ == 0 || stopping_ || delivering_ || waveInBeginStop(hWaveIn_) != MMSYSERR_NOERROR) {
        StopRecord();
        return false;
    }
    ending_ = true;
    return true;
}

// Needs an open device and the message window still in place, because the queue is drained through
// hWnd_; callers destroy the window afterwards.
void WaveInRecorder::CloseDevice() {
    MSG m;
    // The reset makes the device give back the buffers it still holds, which posts more data
    // notices. The empty loop discards them so that none outlives the headers it points to.
    // Unprepare must wait for the reset, since it fails on a queued header.
    waveInReset(hWaveIn_);
    while (PeekMessageA(&m, hWnd_, MM_WIM_DATA, MM_WIM_DATA, PM_REMOVE)) {
    }
    // The counts have to be read while the handle is open. A failed query leaves the member as it
    // was, normally the 0 set by StartRecord.
    uint64_t lost = 0;
    if (waveInGetLostBytes(hWaveIn_, &lost) == MMSYSERR_NOERROR)
        lostInputBytes_ = static_cast<int64_t>(lost);
    if (waveInGetSuspendedBytes(hWaveIn_, &lost) == MMSYSERR_NOERROR)
        suspendedInputBytes_ = static_cast<int64_t>(lost);
    if (waveInGetLateStartBytes(hWaveIn_, &lost) == MMSYSERR_NOERROR)
        lateStartInputBytes_ = static_cast<int64_t>(lost);
    for (auto& b : buffers_) waveInUnprepareHeader(hWaveIn_, &b.header, sizeof(WAVEHDR));
    waveInClose(hWaveIn_);
    hWaveIn_ = 0;
    // Cleared only after the handle is 0, so the next capture starts with no stop pending.
    stopping_ = false;
    stopAsked_ = false;
    ending_ = false;
}

// Asks the device while it is open and otherwise returns the figure CloseDevice saved; a failed
// live query also falls back to the saved one. The two methods below work the same way.
int64_t WaveInRecorder::LostInputBytes() const {
    if (hWaveIn_ != 0) {
        uint64_t lost = 0;
        if (waveInGetLostBytes(hWaveIn_, &lost) == MMSYSERR_NOERROR) return static_cast<int64_t>(lost);
    }
    return lostInputBytes_;
}

int64_t WaveInRecorder::SuspendedInputBytes() const {
    if (hWaveIn_ != 0) {
        uint64_t bytes = 0;
        if (waveInGetSuspendedBytes(hWaveIn_, &bytes) == MMSYSERR_NOERROR) return static_cast<int64_t>(bytes);
    }
    return suspendedInputBytes_;
}

int64_t WaveInRecorder::LateStartInputBytes() const {
    if (hWaveIn_ != 0) {
        uint64_t bytes = 0;
        if (waveInGetLateStartBytes(hWaveIn_, &bytes) == MMSYSERR_NOERROR) return static_cast<int64_t>(bytes);
    }
    return lateStartInputBytes_;
}

void WaveInRecorder::OnWindowMessage(bool /*before*/, bool& /*handled*/, LRESULT& /*result*/,
                                     HWND /*window*/, UINT message, WPARAM wParam, LPARAM lParam,
                                     intptr_t& /*userValue*/) {
    // Matching the handle keeps a late notice for another capture from ending this one.
    if (message == MM_WIM_STOPPED) {
        // The take's last buffer is in: the device closes. Not while a StopRecord closes it.
        if (ending_ && !stopping_ && hWaveIn_ != 0 && static_cast<HWAVEIN>(wParam) == hWaveIn_) {
            // This destroys the window whose message is being handled; the router's reference to
            // the routing block keeps that valid until the dispatch returns. Stopped comes last so
            // its handler sees a finished capture.
            CloseDevice();
            DestroyMessageWindow();
            if (Stopped) Stopped();
        }
        return;
    }
    if (message == MM_WIM_DEVICELOST) {
        // A take that is ending needs no word: its audio up to the loss comes, then Stopped.
        if (hWaveIn_ != 0 && static_cast<HWAVEIN>(wParam) == hWaveIn_ && !deviceLostRaised_ && !ending_) {
            // Set before the call, so a second notice arriving while the handler runs is not
            // reported again. The device stays open until the owner stops it.
            deviceLostRaised_ = true;
            if (DeviceLost) DeviceLost();
        }
        return;
    }
    if (message != MM_WIM_DATA) return;

    // A posted notice raises GotData even with 0 bytes, unlike the drain in StopRecord, which
    // skips empty buffers.
    DeliverBuffer(lParam, true);
}

void WaveInRecorder::DeliverBuffer(LPARAM header, bool evenIfEmpty) {
    // The only header memory known to be readable is our own table: a notification that
    // points elsewhere is ignored, and its buffer is not queued again.
    const auto* posted = reinterpret_cast<const WAVEHDR*>(header);
    bool ours = false;
    for (const auto& b : buffers_)
        if (&b.header == posted) ours = true;
    if (!ours) return;

    WAVEHDR hdr;
    // Works on a copy, so the index and length checked below cannot change between the check and
    // the use.
    std::memcpy(&hdr, posted, sizeof hdr);
    if (hdr.dwUser >= buffers_.size()) return;
    const size_t i = static_cast<size_t>(hdr.dwUser);
    CaptureBuffer& b = buffers_[i];
    // Never more than the buffer holds, whatever the device wrote into the header.
    const size_t bytes = std::min<size_t>(hdr.dwBytesRecorded, b.samples.size() * 2);
    // With the default size, a recorded count of 20000 would be cut to 10240 here.
    int32_t lngLen = static_cast<int32_t>(bytes);

    // A handler that stops and restarts leaves hWaveIn_ nonzero but buffers_ rebuilt, so the
    // handle alone proves nothing. With this number unchanged the table is still the same one; b
    // is not used after the handler for that reason.
    const uint64_t capture = capture_;
    if (GotData && (bytes > 0 || evenIfEmpty)) {
        // A handler that runs a message loop can be entered again. Restoring the earlier value
        // keeps delivering_ true until the outermost GotData returns.
        const bool outer = delivering_;
        delivering_ = true;
        GotData(std::span<int16_t>(b.samples), lngLen);
        delivering_ = outer;
    }

    // Stopped (or stopped and restarted) inside the handler: the buffer stays out.
    if (hWaveIn_ != 0 && capture == capture_ && !stopAsked_)
        waveInAddBuffer(hWaveIn_, &buffers_[i].header, sizeof(WAVEHDR));
}

// ---------------------------------------------------------------- devices

int32_t WaveInRecorder::DeviceCount() const { return static_cast<int32_t>(waveInGetNumDevs()); }

// The record starts zeroed and the length is bounded, so a name filling the whole field without a
// terminator is still read within it. Casting to UINT first turns -1 into the 32-bit WAVE_MAPPER
// value, not a 64-bit one.
std::string WaveInRecorder::DeviceName(int32_t Index) const {
    WAVEINCAPSA caps{};
    waveInGetDevCapsA(static_cast<UINT_PTR>(static_cast<UINT>(Index)), &caps, sizeof caps);
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

std::string WaveInRecorder::DeviceKey(int32_t Index) const {
    std::string key;
    waveInGetDevKey(static_cast<UINT>(Index), &key);
    return key;
}

bool WaveInRecorder::SelectDevice(int32_t Index) {
    // An index outside the fresh listing is refused and the current selection is kept. With 0
    // devices the upper bound is -1, so nothing passes.
    if (Index < 0 || Index > DeviceCount() - 1) return false;
    return SelectDeviceAt(Index);
}

bool WaveInRecorder::SelectDeviceKey(const std::string& key) {
    // Renews the listing before the keys are compared. An empty key matches no device, as it also
    // stands for having none.
    const int32_t n = DeviceCount();
    for (int32_t i = 0; i < n; ++i)
        if (!key.empty() && DeviceKey(i) == key) return SelectDeviceAt(i);
    // Gone: as a device whose mixer cannot be opened, nothing stays selected.
    selectedDevice_ = -1;
    selectedKey_.clear();
    if (hMixer_ != 0) {
        mixerClose(hMixer_);
        hMixer_ = 0;
    }
    return false;
}

bool WaveInRecorder::SelectDeviceAt(int32_t Index) {
    // The old selection and mixer are dropped before the new one is tried, so a failure leaves
    // nothing selected.
    selectedDevice_ = -1;
    selectedKey_.clear();
    if (hMixer_ != 0) {
        mixerClose(hMixer_);
        hMixer_ = 0;
    }
    // Success is judged by the handle: it stays 0 unless mixerOpen fills it.
    HMIXER h = 0;
    // Told first, the mixer opens the device ready in the expected format.
    if (expectedRate_ > 0) ExpectFormat(expectedRate_, expectedChannels_);
    mixerOpen(&h, static_cast<UINT>(Index), 0, 0, MIXER_OBJECTF_WAVEIN);
    hMixer_ = h;
    if (hMixer_ == 0) return false;
    // Stored only once the mixer is open. The mixer methods can therefore take selectedDevice_ >=
    // 0 to mean hMixer_ is usable.
    selectedDevice_ = Index;
    selectedKey_ = DeviceKey(Index);
    return true;
}

void WaveInRecorder::WatchDevices(HWND window) { waveInSetDeviceChangeWindow(window); }

bool WaveInRecorder::DriverAvailable(std::string* reason) const {
    std::string why;
    const bool available = waveInGetDriverStatus(&why) == MMSYSERR_NOERROR;
    // A given reason is overwritten either way, so text from an earlier call does not survive a
    // success.
    if (reason) *reason = available ? std::string() : why;
    return available;
}

void WaveInRecorder::ExpectFormat(int32_t samplerate, int16_t Channels) {
    // Kept so that SelectDeviceAt can announce the same format for a device chosen later. hMixer_
    // may be 0 here, before any mixer is open.
    expectedRate_ = samplerate;
    expectedChannels_ = Channels;
    const WAVEFORMATEX format = MakePcm16Format(static_cast<DWORD>(samplerate), static_cast<WORD>(Channels));
    waveInExpectFormat(hMixer_, &format);
}

// ---------------------------------------------------------------- mixer lines

namespace {

// The mixer calls check cbStruct, so a line record needs its size set before it is passed in.
MIXERLINEA NewLine() {
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    return line;
}

std::string NameOf(const MIXERLINEA& line) {
    return std::string(line.szName, strnlen(line.szName, sizeof line.szName));
}

}  // namespace

// Tries each destination until one is the wave input. The record is made afresh each time so
// nothing from the previous query remains; on false its contents mean nothing.
bool WaveInRecorder::FindRecordingDestination(MIXERLINEA& destination) {
    MIXERCAPSA caps{};
    mixerGetDevCapsA(hMixer_, &caps, sizeof caps);
    for (DWORD d = 0; d < caps.cDestinations; ++d) {
        destination = NewLine();
        destination.dwDestination = d;
        if (mixerGetLineInfoA(hMixer_, &destination, MIXER_GETLINEINFOF_DESTINATION) ==
                MMSYSERR_NOERROR &&
            destination.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
            return true;
    }
    return false;
}

// Counts the source lines feeding the recording destination. 0 also stands for no device or no
// such destination.
int32_t WaveInRecorder::MixerLineCount() {
    if (selectedDevice_ < 0) return 0;
    MIXERLINEA dest;
    if (!FindRecordingDestination(dest)) return 0;
    return static_cast<int32_t>(dest.cConnections);
}

std::string WaveInRecorder::MixerLineName(int32_t Index) {
    if (selectedDevice_ < 0) return {};
    MIXERLINEA dest;
    if (!FindRecordingDestination(dest)) return {};
    MIXERLINEA line = NewLine();
    line.dwDestination = dest.dwDestination;
    line.dwSource = static_cast<DWORD>(Index);
    // The result is not checked: the record starts zeroed, so a name left unwritten comes back
    // empty.
    mixerGetLineInfoA(hMixer_, &line, MIXER_GETLINEINFOF_SOURCE);
    return NameOf(line);
}

int32_t WaveInRecorder::MixerLineType(int32_t Index) {
    if (Index == -1) Index = SelectedMixerLine();
    MIXERLINEA dest;
    if (!FindRecordingDestination(dest)) return 0;
    MIXERLINEA line = NewLine();
    line.dwDestination = dest.dwDestination;
    line.dwSource = static_cast<DWORD>(Index);
    if (mixerGetLineInfoA(hMixer_, &line, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR) return 0;
    return static_cast<int32_t>(line.dwComponentType);
}

namespace {

// The recording destination's selector controls, as the selector access reads them.
// 1: found (controls filled); 0: no recording destination; -1: a query failed.
int ReadSelectorControls(HMIXER mixer, std::vector<MIXERCONTROLA>& controls) {
    // Two lookups: the first finds the destination's number by component type, the second reads
    // that line in full from a cleared record for its ID and control count.
    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    if (mixerGetLineInfoA(mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR)
        return 0;
    const DWORD destination = line.dwDestination;
    line = MIXERLINEA{};
    line.cbStruct = sizeof line;
    line.dwDestination = destination;
    if (mixerGetLineInfoA(mixer, &line, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR)
        return -1;
    // At least one record: the query needs somewhere to write even for a line that
    // claims to have no controls.
    controls.assign(std::max<DWORD>(line.cControls, 1), MIXERCONTROLA{});
    // Records the query does not fill keep type 0, fail IsSelectorType and are skipped by the
    // callers.
    MIXERLINECONTROLSA query{};
    query.cbStruct = sizeof query;
    query.dwLineID = line.dwLineID;
    query.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
    query.cControls = static_cast<DWORD>(controls.size());
    query.cbmxctrl = sizeof(MIXERCONTROLA);
    query.pamxctrl = controls.data();
    if (mixerGetLineControlsA(mixer, &query, MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR)
        return -1;
    return 1;
}

bool IsSelectorType(DWORD type) {
    // All bits of the MUX type must be present; further bits do not matter.
    return (type & MIXERCONTROL_CONTROLTYPE_MUX) == MIXERCONTROL_CONTROLTYPE_MUX;
}

std::vector<MIXERCONTROLDETAILS_BOOLEAN> ReadItems(HMIXER mixer, const MIXERCONTROLA& control,
                                                  MIXERCONTROLDETAILS& details) {
    // details points into this vector's storage, which stays put when the vector is returned. A
    // caller can change items and pass details back to the mixer, but must not resize the vector
    // in between.
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> items(std::max<DWORD>(control.cMultipleItems, 1));
    details = MIXERCONTROLDETAILS{};
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    details.cChannels = 1;
    details.cMultipleItems = control.cMultipleItems;
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
    details.paDetails = items.data();
    mixerGetControlDetailsA(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE);
    return items;
}

}  // namespace

bool WaveInRecorder::SelectInputItem(int32_t k) {
    std::vector<MIXERCONTROLA> controls;
    const int found = ReadSelectorControls(hMixer_, controls);
    // A mixer without a recording destination has nothing to switch, which counts as success; only
    // a failed query gives false.
    if (found == 0) return true;
    if (found < 0) return false;
    if (k > static_cast<int32_t>(controls[0].cMultipleItems)) return true;
    for (const auto& control : controls) {
        if (!IsSelectorType(control.dwControlType)) continue;
        MIXERCONTROLDETAILS details;
        auto items = ReadItems(hMixer_, control, details);
        // Switches one item on and the rest off: k = 2 of 4 items writes 0, 0, 1, 0.
        for (size_t j = 0; j < control.cMultipleItems; ++j)
            items[j].fValue = static_cast<int32_t>(j) == k ? 1 : 0;
        mixerSetControlDetails(hMixer_, &details, MIXER_SETCONTROLDETAILSF_VALUE);
    }
    return true;
}

int32_t WaveInRecorder::SelectedInputItem() {
    std::vector<MIXERCONTROLA> controls;
    if (ReadSelectorControls(hMixer_, controls) <= 0) return 0;
    // With several items on, the last one wins. 0 is returned both for item 0 and when nothing is
    // on or the query fails.
    int32_t result = 0;
    for (const auto& control : controls) {
        if (!IsSelectorType(control.dwControlType)) continue;
        MIXERCONTROLDETAILS details;
        const auto items = ReadItems(hMixer_, control, details);
        for (size_t j = 0; j < control.cMultipleItems; ++j)
            if (items[j].fValue != 0) result = static_cast<int32_t>(j);
    }
    return result;
}

bool WaveInRecorder::SelectMixerLine(int32_t Index) {
    if (selectedDevice_ < 0) return false;
    return SelectInputItem(MixerLineCount() - Index - 1);
}

int32_t WaveInRecorder::SelectedMixerLine() { return MixerLineCount() - SelectedInputItem() - 1; }

// The query by component type serves only as a test; the control is then looked up by the ID of
// the line passed in. controlId is written only on success, so callers set it to 0 first.
bool WaveInRecorder::FindLineControl(const MIXERLINEA& line, DWORD type, DWORD& controlId) {
    MIXERLINEA byType = NewLine();
    byType.dwComponentType = line.dwComponentType;
    if (mixerGetLineInfoA(hMixer_, &byType, MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR)
        return false;
    MIXERCONTROLA control{};
    MIXERLINECONTROLSA query{};
    query.cbStruct = sizeof query;
    query.dwLineID = line.dwLineID;
    query.dwControlType = type;
    query.cControls = 1;
    query.cbmxctrl = sizeof(MIXERCONTROLA);
    query.pamxctrl = &control;
    if (mixerGetLineControlsA(hMixer_, &query, MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR)
        return false;
    controlId = control.dwControlID;
    return true;
}

// Fills line as well as controlId, because the volume methods need its channel count to size their
// value arrays.
bool WaveInRecorder::SelectedLineVolumeControl(MIXERLINEA& line, DWORD& controlId) {
    MIXERLINEA dest;
    if (!FindRecordingDestination(dest)) return false;
    const int32_t s = SelectedMixerLine();
    line = NewLine();
    line.dwDestination = dest.dwDestination;
    line.dwSource = static_cast<DWORD>(s);
    if (mixerGetLineInfoA(hMixer_, &line, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR) return false;
    return FindLineControl(line, MIXERCONTROL_CONTROLTYPE_VOLUME, controlId);
}

namespace {

// One value per channel, with 0 multiple items as for a plain control. The result points into
// values, which must outlive it and keep its size.
MIXERCONTROLDETAILS VolumeDetails(DWORD controlId, std::vector<MIXERCONTROLDETAILS_UNSIGNED>& values) {
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = static_cast<DWORD>(values.size());
    details.cMultipleItems = 0;
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    details.paDetails = values.data();
    return details;
}

}  // namespace

int32_t WaveInRecorder::MixerLineVolume() {
    MIXERLINEA line;
    DWORD controlId = 0;
    if (!SelectedLineVolumeControl(line, controlId)) return 0;
    // At least one value, so values[0] exists even for a line reporting no channels. Only the
    // first channel is returned.
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values(std::max<DWORD>(line.cChannels, 1));
    MIXERCONTROLDETAILS details = VolumeDetails(controlId, values);
    mixerGetControlDetailsA(hMixer_, &details, MIXER_GETCONTROLDETAILSF_VALUE);
    return static_cast<int32_t>(values[0].dwValue);
}

void WaveInRecorder::MixerLineVolume(int32_t Volume) {
    MIXERLINEA line;
    DWORD controlId = 0;
    if (!SelectedLineVolumeControl(line, controlId)) return;
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values(std::max<DWORD>(line.cChannels, 1));
    MIXERCONTROLDETAILS details = VolumeDetails(controlId, values);
    mixerGetControlDetailsA(hMixer_, &details, MIXER_GETCONTROLDETAILSF_VALUE);
    // All channels get the same value, so a left and right balance set elsewhere is lost.
    for (auto& v : values) v.dwValue = static_cast<DWORD>(Volume);
    mixerSetControlDetails(hMixer_, &details, MIXER_SETCONTROLDETAILSF_VALUE);
}
