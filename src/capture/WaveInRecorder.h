// WaveInRecorder: the capture object. Opens a wave input device for 16-bit PCM, keeps a
// ring of buffers queued at it and hands every filled buffer to its owner through GotData;
// lists devices, selects one and its mixer, selects the mixer's input line and sets its
// volume.
//
// Everything runs on the UI thread. The device posts MM_WIM_DATA to a hidden window made at
// each start; the router calls OnWindowMessage after the window's own procedure, which raises
// GotData with the device's own buffer and queues it again when the handler returns.
//
// Beyond the classic interface: DeviceLost tells the owner that the open device has gone
// (unplugged source, dead sound server) so it can finish the recording with StopRecord;
// LostInputBytes reports input lost on the way, SuspendedInputBytes the silence kept for a
// suspended source; devices can be named by
// a key that survives changes of the device list (SelectDeviceKey), StopRecord hands out
// the audio recorded up to the stop before it returns, and BeginStop stops without waiting
// for it (Stopped follows once it is out).
#pragma once

#include "capture/MessageRouter.h"
#include "platform/winmm.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class WaveInRecorder {
public:
    WaveInRecorder();
    // Stops a running capture, then closes the mixer.
    ~WaveInRecorder();
    WaveInRecorder(const WaveInRecorder&) = delete;
    WaveInRecorder& operator=(const WaveInRecorder&) = delete;

    // --- capture ---
    bool IsRecording() const { return hWaveIn_ != 0; }
    // Opens SelectedDevice (-1: the system's preferred input) at samplerate Hz and Channels
    // (1 or 2) and starts. False when capture cannot start; then nothing stays open.
    // While capturing it refuses (false) and leaves the running capture alone.
    bool StartRecord(int32_t samplerate, int16_t Channels);
    // Stops and closes the device if one is open and removes the message window. Always true.
    // Before it returns, GotData is raised for the audio recorded up to the call that has not
    // been delivered yet (buffers whose notices were still queued, the partly filled one and
    // what the device still held), in order. Called from a GotData handler (or by a handler
    // during that delivery) it delivers nothing more: no GotData follows.
    bool StopRecord();
    // Stops without waiting for the audio recorded up to the call that is still on its way:
    // it arrives through GotData as the device hands it out, then the device closes and
    // Stopped is raised. IsRecording stays true meanwhile; StopRecord completes the stop at
    // once (Stopped raised in it). False when the stop is already complete (nothing ran, the
    // device offers no such stop, or the call came from a GotData handler): no Stopped follows.
    bool BeginStop();
    // Between BeginStop and Stopped.
    bool IsStopping() const { return ending_; }
    // Buffers and bytes per buffer for the next StartRecord: BufferCount >= 1, BufferSize a
    // positive multiple of the frame size.
    int32_t BufferCount() const { return bufferCount_; }
    void BufferCount(int32_t Index) { bufferCount_ = Index; }
    int32_t BufferSize() const { return bufferSize_; }
    void BufferSize(int32_t bytes) { bufferSize_ = bytes; }

    // Raised on the UI thread once for each filled buffer. intBuffer is the device's own
    // buffer, all BufferSize / 2 samples, valid only until the handler returns; the first
    // lngLen bytes are valid. lngLen is a copy: changing it has no effect. The handler may
    // call StopRecord: the buffer is then not queued again and no GotData follows.
    std::function<void(std::span<int16_t> intBuffer, int32_t& lngLen)> GotData;
    // Raised on the UI thread at most once per capture when the open device disappears. The
    // audio captured up to then has been delivered through GotData. The capture stays open
    // (IsRecording true) until the owner calls StopRecord, which it may do in the handler.
    std::function<void()> DeviceLost;
    // Raised on the UI thread once a stop begun by BeginStop is complete: every GotData of
    // the take has been raised and the device is closed (IsRecording false).
    std::function<void()> Stopped;
    // Bytes of input dropped in the running (or last) capture because no buffer was queued.
    int64_t LostInputBytes() const;
    // Bytes of silence in the running (or last) capture for the time the source stood
    // suspended, as far as the device knows.
    int64_t SuspendedInputBytes() const;
    // Bytes of silence at the start of the running (or last) capture whose source sent its
    // first audio late, as far as the device knows.
    int64_t LateStartInputBytes() const;

    // --- devices and mixer lines ---
    // DeviceCount lists the devices anew; names and keys refer to that listing.
    int32_t DeviceCount() const;
    std::string DeviceName(int32_t Index) const;
    // A key naming the device while it exists, the same in every listing; empty if none.
    std::string DeviceKey(int32_t Index) const;
    bool SelectDevice(int32_t Index);
    // Lists the devices anew and selects the one with this key; false (and no device
    // selected, as after a failed SelectDevice) when it is gone or its mixer cannot be opened.
    bool SelectDeviceKey(const std::string& key);
    // The index of the selected device in the last listing; -1 if none.
    int32_t SelectedDevice() const { return selectedDevice_; }
    // The key of the selected device, kept while the device list changes; empty if none.
    const std::string& SelectedDeviceKey() const { return selectedKey_; }
    // MM_WIM_DEVICESCHANGED goes to window whenever the device list changes (0: nowhere),
    // the sound server's going and coming back included.
    void WatchDevices(HWND window);
    // Whether the service behind the devices (the sound server) can be reached now; when it
    // cannot, *reason (if given) says why, possibly empty. While the devices are watched this
    // never waits for the server; unwatched it may try to connect (a bounded wait).
    bool DriverAvailable(std::string* reason = nullptr) const;
    // The format the next StartRecord will most likely ask, for this and every device
    // selected later: the device is held ready in it, so a take starts at once (on the
    // PulseAudio backend by the standby stream, src/platform/pulse/PulseStandby.h).
    void ExpectFormat(int32_t samplerate, int16_t Channels);
    int32_t MixerLineCount();
    std::string MixerLineName(int32_t Index);
    bool SelectMixerLine(int32_t Index);
    int32_t SelectedMixerLine();
    // Index -1: the line the input selector has on.
    int32_t MixerLineType(int32_t Index);
    int32_t MixerLineVolume();
    void MixerLineVolume(int32_t Volume);

    // The hidden notification window while capturing, 0 otherwise.
    HWND MessageWindow() const { return hWnd_; }

private:
    struct CaptureBuffer {
        WAVEHDR header{};
        std::vector<int16_t> samples;
    };

    void OnWindowMessage(bool before, bool& handled, LRESULT& result, HWND window, UINT message,
                         WPARAM wParam, LPARAM lParam, intptr_t& userValue);
    void CreateMessageWindow();
    void DestroyMessageWindow();
    // Undoes a failed start: unprepares `order`, closes the device, removes the window.
    void AbandonStart(const std::vector<size_t>& unprepareOrder);
    // Raises GotData for a returned header of ours (when it holds bytes or `evenIfEmpty`) and
    // queues it again unless the capture stopped meanwhile.
    void DeliverBuffer(LPARAM header, bool evenIfEmpty);
    // The device's part of a stop once input has ended: the rest handed back and dropped,
    // the counts read, the buffers unprepared, the device closed, the window removed.
    void CloseDevice();
    bool SelectDeviceAt(int32_t Index);

    bool FindRecordingDestination(MIXERLINEA& destination);
    bool SelectInputItem(int32_t k);
    int32_t SelectedInputItem();
    // The first control of `type` on `line`, found as the mixer's own lookup does; 0 if none.
    bool FindLineControl(const MIXERLINEA& line, DWORD type, DWORD& controlId);
    // The selected line of the recording destination and its volume control.
    bool SelectedLineVolumeControl(MIXERLINEA& line, DWORD& controlId);

    int32_t bufferCount_ = 5;
    int32_t bufferSize_ = 10240;
    int32_t selectedDevice_ = -1;
    std::string selectedKey_;
    HWAVEIN hWaveIn_ = 0;
    HMIXER hMixer_ = 0;
    int32_t expectedRate_ = 0;  // 0: no format expected
    int16_t expectedChannels_ = 0;
    HWND hWnd_ = 0;
    std::vector<CaptureBuffer> buffers_;
    uint64_t capture_ = 0;          // counts starts; a handler that restarts is not requeued into
    bool deviceLostRaised_ = false;
    bool stopping_ = false;         // StopRecord is handing out the last audio
    bool stopAsked_ = false;        // a handler called StopRecord meanwhile
    bool delivering_ = false;       // inside GotData
    bool ending_ = false;           // BeginStop: the take's last audio is on its way
    int64_t lostInputBytes_ = 0;    // of the last capture, read at its stop
    int64_t suspendedInputBytes_ = 0;
    int64_t lateStartInputBytes_ = 0;

    MessageRouter router_;
};
