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
// (unplugged source, dead sound server) so it can finish the recording with StopRecord, and
// LostInputBytes reports input dropped because no buffer was queued.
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
    bool StopRecord();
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
    // Bytes of input dropped in the running (or last) capture because no buffer was queued.
    int64_t LostInputBytes() const;

    // --- devices and mixer lines ---
    int32_t DeviceCount() const;
    std::string DeviceName(int32_t Index) const;
    bool SelectDevice(int32_t Index);
    int32_t SelectedDevice() const { return selectedDevice_; }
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
    HWAVEIN hWaveIn_ = 0;
    HMIXER hMixer_ = 0;
    HWND hWnd_ = 0;
    std::vector<CaptureBuffer> buffers_;
    uint64_t capture_ = 0;          // counts starts; a handler that restarts is not requeued into
    bool deviceLostRaised_ = false;
    int64_t lostInputBytes_ = 0;    // of the last capture, read at its stop

    MessageRouter router_;
};
