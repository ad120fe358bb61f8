// A simulated winmm backend for tests: named devices, mixers with destinations, source lines,
// a selector and volume controls, scripted failures, a call log, and capture buffers that
// the test fills on demand.
//
// It follows the backend contract of winmm.h (buffers filled in queue order, MM_WIM_DATA
// posted with the caller's header, stop hands back the partial buffer, reset the rest, lost
// input counted, MM_WIM_DEVICELOST once). The scripting members are plain fields: set them
// on the test thread before the calls they affect. Fill, ReturnPartial and LoseDevice may be
// called from any thread.
#pragma once

#include "platform/winmm.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mivalto::sim {

struct SimLine {
    std::string name;
    DWORD componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    DWORD channels = 2;
    bool hasVolume = true;
    std::vector<DWORD> volume;  // one per channel; filled with 0x8000 when left empty
};

struct SimDestination {
    std::string name;
    DWORD componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    DWORD channels = 2;
    std::vector<SimLine> sources;
    // The selector: none, a MUX, or a MIXER-type control. Its items are the sources in
    // reverse order unless `selectorItems` says how many there are.
    std::optional<DWORD> selectorType = MIXERCONTROL_CONTROLTYPE_MUX;
    std::optional<DWORD> selectorItems;
    std::vector<LONG> selectorValues;  // one per item; all off when left empty
};

struct SimMixer {
    std::string name;
    std::vector<SimDestination> destinations;
};

struct SimDevice {
    std::string name;
    std::optional<SimMixer> mixer;  // none: mixerOpen fails for this device
};

class SimWinmm : public WinmmBackend {
public:
    // --- set-up and scripting ---
    // Adding or removing a device (any time) posts MM_WIM_DEVICESCHANGED to the window given to
    // waveInSetDeviceChangeWindow; ids of the devices behind a removed one move down.
    void AddDevice(SimDevice device);
    void RemoveDevice(const std::string& name);
    // Input that finds no queued buffer is held up to this many bytes (as the PulseAudio
    // reserve does) and fills the next buffers; beyond it, it is lost.
    size_t reserveBytes = 0;
    // What waveInGetSuspendedBytes reports for the open device (a test sets it).
    std::atomic<uint64_t> suspendedBytes{0};
    std::atomic<uint64_t> lateStartBytes{0};  // likewise waveInGetLateStartBytes
    UINT preferredDevice = 0;            // what WAVE_MAPPER opens
    MMRESULT failOpen = MMSYSERR_NOERROR;
    int failPrepareAt = -1;              // the k-th prepare after an open (0-based) fails
    MMRESULT failStart = MMSYSERR_NOERROR;
    // waveInBeginStop is answered (else MMSYSERR_NOTSUPPORTED, the caller stops at once).
    bool offersBeginStop = false;
    // Set: the service behind the devices (the sound server) is unreachable, and
    // waveInGetDriverStatus answers MMSYSERR_NODRIVER with this reason. The devices are
    // scripted apart from it.
    std::optional<std::string> driverDown;
    // Consulted at the start of every mixer call with the call's name
    // ("mixerGetLineInfo", "mixerGetLineControls", ...) and its flags; a non-zero result
    // makes the call fail with it.
    std::function<MMRESULT(std::string_view call, DWORD flags)> mixerFault;

    // --- driving a capture (any thread) ---
    // Writes samples into the queued buffers in order, handing each back when full; what
    // finds no buffer is counted as lost. Ignored unless started. Returns buffers handed back.
    int Fill(std::span<const int16_t> samples);
    // Hands back the buffer being filled, as it is, if it holds any bytes.
    bool ReturnPartial();
    // The device disappears: partial buffer back, then MM_WIM_DEVICELOST.
    void LoseDevice();
    // After waveInBeginStop (offersBeginStop): the audio on its way is all in. Input ends as
    // at waveInStop; MM_WIM_STOPPED follows once what is held is handed out.
    void EndStop();

    // --- observing ---
    std::vector<std::string> Log() const;  // "waveInOpen -1 44100x2", "waveInPrepareHeader 3", ...
    void ClearLog();
    std::vector<DWORD_PTR> QueuedUsers() const;  // dwUser of the queued buffers, in order
    bool Started() const;
    HWAVEIN OpenHandle() const;                  // 0 when closed
    HWND NotifyWindow() const;
    UINT OpenedDevice() const;                   // the resolved device of the last open
    WAVEFORMATEX OpenedFormat() const;
    // The mixer state of device `index` (volumes, selector values), for reading back.
    SimMixer MixerOf(UINT index) const;

    // --- WinmmBackend ---
    UINT waveInGetNumDevs() override;
    MMRESULT waveInGetDevCaps(UINT id, WAVEINCAPSA* caps) override;
    MMRESULT waveInOpen(HWAVEIN* handle, UINT id, const WAVEFORMATEX& format, HWND notify) override;
    MMRESULT waveInClose(HWAVEIN h) override;
    MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* hdr) override;
    MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* hdr) override;
    MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* hdr) override;
    MMRESULT waveInStart(HWAVEIN h) override;
    MMRESULT waveInStop(HWAVEIN h) override;
    MMRESULT waveInReset(HWAVEIN h) override;
    // Only with offersBeginStop: input goes on being taken (Fill) until EndStop or waveInStop.
    MMRESULT waveInBeginStop(HWAVEIN h) override;
    MMRESULT waveInGetLostBytes(HWAVEIN h, uint64_t* bytes) override;
    MMRESULT waveInGetSuspendedBytes(HWAVEIN h, uint64_t* bytes) override;
    MMRESULT waveInGetLateStartBytes(HWAVEIN h, uint64_t* bytes) override;
    // The key is the device's name.
    MMRESULT waveInGetDevKey(UINT id, std::string* key) override;
    MMRESULT waveInSetDeviceChangeWindow(HWND hwnd) override;
    MMRESULT waveInGetDriverStatus(std::string* reason) override;

    UINT mixerGetNumDevs() override;
    MMRESULT mixerOpen(HMIXER* handle, UINT id, DWORD flags) override;
    MMRESULT mixerClose(HMIXER h) override;
    MMRESULT mixerGetDevCaps(UINT_PTR idOrHandle, MIXERCAPSA* caps) override;
    MMRESULT mixerGetLineInfo(HMIXEROBJ h, MIXERLINEA* line, DWORD flags) override;
    MMRESULT mixerGetLineControls(HMIXEROBJ h, MIXERLINECONTROLSA* controls, DWORD flags) override;
    MMRESULT mixerGetControlDetails(HMIXEROBJ h, MIXERCONTROLDETAILS* details, DWORD flags) override;
    MMRESULT mixerSetControlDetails(HMIXEROBJ h, const MIXERCONTROLDETAILS* details, DWORD flags) override;

private:
    // A line as the mixer API sees it: destination d (source -1) or source s of d.
    struct LineRef {
        UINT dest;
        int source;
    };
    struct Control {
        DWORD id;
        DWORD type;
        LineRef line;
    };

    void LogCall(std::string entry);
    bool HandBackFront(bool evenIfEmpty);  // needs mutex_
    void FillFromHeld();                   // needs mutex_
    void NoticeStop();                     // needs mutex_: MM_WIM_STOPPED once nothing is held
    void DevicesChanged();                 // needs mutex_
    UINT Resolve(UINT id) const;          // WAVE_MAPPER -> preferredDevice
    SimMixer* MixerFor(UINT_PTR handle);   // open mixer handle -> its mixer, or nullptr
    UINT DeviceOfMixer(UINT_PTR handle) const;
    std::vector<Control> ControlsOf(const SimMixer& m) const;
    void FillLine(const SimMixer& m, LineRef ref, MIXERLINEA* line) const;
    MMRESULT Fault(std::string_view call, DWORD flags);

    mutable std::mutex mutex_;
    std::vector<SimDevice> devices_;
    std::vector<std::string> log_;

    HWAVEIN open_ = 0;
    HWAVEIN nextWave_ = 0x100;
    UINT openedDevice_ = 0;
    WAVEFORMATEX format_{};
    HWND notify_ = 0;
    bool started_ = false;
    bool lost_ = false;
    int prepares_ = 0;
    std::deque<WAVEHDR*> queue_;
    uint64_t lostBytes_ = 0;
    std::deque<char> held_;   // input waiting for a buffer
    bool draining_ = false;   // stopped, held input still goes out
    bool ending_ = false;     // between waveInBeginStop and EndStop: input still taken
    bool stopNotice_ = false;  // MM_WIM_STOPPED is owed
    HWND changeWindow_ = 0;

    std::map<HMIXER, UINT> mixers_;  // open mixer handle -> device index
    HMIXER nextMixer_ = 0x10000;
};

}  // namespace mivalto::sim
