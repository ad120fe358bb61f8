// The free winmm functions: argument checks, then the installed backend.
#include "platform/winmm.h"

#include "platform/user32.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Guards both g_backend and g_targets. The functions below release it before calling a backend
// method or PostMessageA, so a slow backend call never holds up another lookup.
std::mutex g_mutex;
std::shared_ptr<WinmmBackend> g_backend;

// The window given at each open, for MM_WIM_CLOSE. Small: one entry per open device.
struct NotifyTarget {
    HWAVEIN device;
    HWND window;
};
std::vector<NotifyTarget> g_targets;

// Hands out a counted copy, not a reference: the caller's copy keeps the backend alive until its
// call returns, even if SetWinmmBackend swaps it meanwhile.
std::shared_ptr<WinmmBackend> Backend() {
    std::lock_guard lock(g_mutex);
    return g_backend;
}

// The size must match exactly. In a 64-bit build WAVEHDR takes 48 bytes, so a caller passing the
// 32 bytes of the 32-bit layout is refused before any field is read.
bool HeaderOk(const WAVEHDR* hdr, UINT cbHdr) {
    return hdr != nullptr && cbHdr == sizeof(WAVEHDR);
}

}  // namespace

void SetWinmmBackend(std::shared_ptr<WinmmBackend> backend) {
    std::lock_guard lock(g_mutex);
    g_backend = std::move(backend);
    // The entries hold handles issued by the previous backend. A new one may issue the same
    // values, and a stale entry would then send MM_WIM_CLOSE to the wrong window.
    g_targets.clear();
}

std::shared_ptr<WinmmBackend> GetWinmmBackend() { return Backend(); }

MMRESULT WinmmBackend::waveInGetDevKey(UINT id, std::string* key) {
    WAVEINCAPSA caps{};
    const MMRESULT r = waveInGetDevCaps(id, &caps);
    // strnlen stops at the array's end, so a name that fills all 32 bytes without a NUL is still
    // read within bounds. On failure *key is left as it was.
    if (r == MMSYSERR_NOERROR) *key = std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
    return r;
}

MMRESULT waveInGetDevKey(UINT id, std::string* key) {
    if (key == nullptr) return MMSYSERR_INVALPARAM;
    key->clear();
    auto b = Backend();
    return b ? b->waveInGetDevKey(id, key) : MMSYSERR_NODRIVER;
}

// h is not checked, because 0 has a meaning of its own for the backend.
MMRESULT waveInExpectFormat(HMIXER h, const WAVEFORMATEX* format) {
    if (format == nullptr) return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->waveInExpectFormat(h, *format) : MMSYSERR_NODRIVER;
}

MMRESULT waveInSetDeviceChangeWindow(HWND hwnd) {
    // 0 skips the window test, since it switches the notifications off.
    if (hwnd != 0 && !IsWindow(hwnd)) return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->waveInSetDeviceChangeWindow(hwnd) : MMSYSERR_NODRIVER;
}

MMRESULT waveInGetDriverStatus(std::string* reason) {
    if (reason == nullptr) return MMSYSERR_INVALPARAM;
    reason->clear();
    auto b = Backend();
    return b ? b->waveInGetDriverStatus(reason) : MMSYSERR_NODRIVER;
}

UINT waveInGetNumDevs() {
    auto b = Backend();
    // The result is a count, so a missing backend must give 0; returning MMSYSERR_NODRIVER (6)
    // would read as six devices.
    return b ? b->waveInGetNumDevs() : 0;
}

MMRESULT waveInGetDevCapsA(UINT_PTR id, WAVEINCAPSA* caps, UINT cbCaps) {
    if (caps == nullptr || cbCaps != sizeof(WAVEINCAPSA)) return MMSYSERR_INVALPARAM;
    *caps = WAVEINCAPSA{};
    auto b = Backend();
    if (!b) return MMSYSERR_NODRIVER;
    // WAVE_MAPPER (0xFFFFFFFF) fits in 32 bits and survives the narrowing from the pointer-sized
    // id.
    return b->waveInGetDevCaps(static_cast<UINT>(id), caps);
}

MMRESULT waveInOpen(HWAVEIN* handle, UINT id, const WAVEFORMATEX* format, DWORD_PTR dwCallback,
                    DWORD_PTR /*dwInstance*/, DWORD flags) {
    if (handle == nullptr || format == nullptr) return MMSYSERR_INVALPARAM;
    *handle = 0;
    HWND notify = 0;
    // flags is compared as a whole, not bit by bit: 0x10001 is refused although it contains
    // CALLBACK_WINDOW. With CALLBACK_NULL, dwCallback is ignored.
    if (flags == CALLBACK_WINDOW) {
        notify = static_cast<HWND>(dwCallback);
        if (!IsWindow(notify)) return MMSYSERR_INVALPARAM;
    } else if (flags != CALLBACK_NULL) {
        return MMSYSERR_INVALFLAG;
    }
    auto b = Backend();
    if (!b) return MMSYSERR_NODRIVER;
    // The backend writes to a local, so *handle stays 0 if the open fails, whatever the backend
    // stored.
    HWAVEIN h = 0;
    MMRESULT r = b->waveInOpen(&h, id, *format, notify);
    if (r != MMSYSERR_NOERROR) return r;
    *handle = h;
    if (notify != 0) {
        {
            // Recorded before MM_WIM_OPEN is posted, so the entry exists by the time the message
            // is handled. The inner scope drops the lock before posting.
            std::lock_guard lock(g_mutex);
            g_targets.push_back({h, notify});
        }
        PostMessageA(notify, MM_WIM_OPEN, static_cast<WPARAM>(h), 0);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN h) {
    auto b = Backend();
    if (!b) return MMSYSERR_NODRIVER;
    MMRESULT r = b->waveInClose(h);
    // A refused close, such as WAVERR_STILLPLAYING, keeps the entry in g_targets, so a later
    // successful close can still notify the window.
    if (r != MMSYSERR_NOERROR) return r;
    HWND notify = 0;
    {
        std::lock_guard lock(g_mutex);
        auto it = std::find_if(g_targets.begin(), g_targets.end(),
                               [h](const NotifyTarget& t) { return t.device == h; });
        // A device opened with CALLBACK_NULL has no entry; notify then stays 0 and the close
        // succeeds silently. Erasing the entry keeps it from matching a later device with the same
        // handle value.
        if (it != g_targets.end()) {
            notify = it->window;
            g_targets.erase(it);
        }
    }
    if (notify != 0) PostMessageA(notify, MM_WIM_CLOSE, static_cast<WPARAM>(h), 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* hdr, UINT cbHdr) {
    if (!HeaderOk(hdr, cbHdr)) return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->waveInPrepareHeader(h, hdr) : MMSYSERR_NODRIVER;
}

MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* hdr, UINT cbHdr) {
    if (!HeaderOk(hdr, cbHdr)) return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->waveInUnprepareHeader(h, hdr) : MMSYSERR_NODRIVER;
}

MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* hdr, UINT cbHdr) {
    // Preparing a header lets a null lpData through this layer, but queueing does not: from here
    // on the backend writes to that address.
    if (!HeaderOk(hdr, cbHdr) || hdr->lpData == nullptr) return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->waveInAddBuffer(h, hdr) : MMSYSERR_NODRIVER;
}

MMRESULT waveInStart(HWAVEIN h) {
    auto b = Backend();
    return b ? b->waveInStart(h) : MMSYSERR_NODRIVER;
}

MMRESULT waveInStop(HWAVEIN h) {
    auto b = Backend();
    return b ? b->waveInStop(h) : MMSYSERR_NODRIVER;
}

MMRESULT waveInReset(HWAVEIN h) {
    auto b = Backend();
    return b ? b->waveInReset(h) : MMSYSERR_NODRIVER;
}

// Two refusals can come back: MMSYSERR_NODRIVER when no backend is installed, and
// MMSYSERR_NOTSUPPORTED from a backend that keeps the base class method.
MMRESULT waveInBeginStop(HWAVEIN h) {
    auto b = Backend();
    return b ? b->waveInBeginStop(h) : MMSYSERR_NODRIVER;
}

MMRESULT waveInGetLostBytes(HWAVEIN h, uint64_t* bytes) {
    if (bytes == nullptr) return MMSYSERR_INVALPARAM;
    *bytes = 0;
    auto b = Backend();
    return b ? b->waveInGetLostBytes(h, bytes) : MMSYSERR_NODRIVER;
}

// The base class method returns MMSYSERR_NOTSUPPORTED without touching *bytes, so the zero stored
// here is what the caller then sees.
MMRESULT waveInGetSuspendedBytes(HWAVEIN h, uint64_t* bytes) {
    if (bytes == nullptr) return MMSYSERR_INVALPARAM;
    *bytes = 0;
    auto b = Backend();
    return b ? b->waveInGetSuspendedBytes(h, bytes) : MMSYSERR_NODRIVER;
}

MMRESULT waveInGetLateStartBytes(HWAVEIN h, uint64_t* bytes) {
    if (bytes == nullptr) return MMSYSERR_INVALPARAM;
    *bytes = 0;
    auto b = Backend();
    return b ? b->waveInGetLateStartBytes(h, bytes) : MMSYSERR_NODRIVER;
}

UINT mixerGetNumDevs() {
    auto b = Backend();
    return b ? b->mixerGetNumDevs() : 0;
}

MMRESULT mixerOpen(HMIXER* handle, UINT id, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD flags) {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    *handle = 0;
    // Tested after *handle is cleared, so a refused callback or flag also leaves the caller with
    // 0, not an old handle.
    if (dwCallback != 0 || dwInstance != 0) return MMSYSERR_INVALPARAM;
    if (flags != MIXER_OBJECTF_MIXER && flags != MIXER_OBJECTF_WAVEIN) return MMSYSERR_INVALFLAG;
    auto b = Backend();
    if (!b) return MMSYSERR_NODRIVER;
    HMIXER h = 0;
    MMRESULT r = b->mixerOpen(&h, id, flags);
    if (r == MMSYSERR_NOERROR) *handle = h;
    return r;
}

MMRESULT mixerClose(HMIXER h) {
    auto b = Backend();
    return b ? b->mixerClose(h) : MMSYSERR_NODRIVER;
}

// Unlike the wave input version, the value is passed on at full width, since it may be a handle
// and the backend tells handles from ids by value.
MMRESULT mixerGetDevCapsA(UINT_PTR idOrHandle, MIXERCAPSA* caps, UINT cbCaps) {
    if (caps == nullptr || cbCaps != sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
    *caps = MIXERCAPSA{};
    auto b = Backend();
    return b ? b->mixerGetDevCaps(idOrHandle, caps) : MMSYSERR_NODRIVER;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ h, MIXERLINEA* line, DWORD flags) {
    // The record is not cleared here, because its fields carry the query's input, such as
    // dwLineID. flags goes to the backend unchecked.
    if (line == nullptr || line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->mixerGetLineInfo(h, line, flags) : MMSYSERR_NODRIVER;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ h, MIXERLINECONTROLSA* controls, DWORD flags) {
    // cbmxctrl is the step between records in pamxctrl: three records of 148 bytes need 444 bytes
    // from the caller. An empty array is refused for every kind of query.
    if (controls == nullptr || controls->cbStruct != sizeof(MIXERLINECONTROLSA) ||
        controls->cbmxctrl != sizeof(MIXERCONTROLA) || controls->pamxctrl == nullptr ||
        controls->cControls == 0)
        return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->mixerGetLineControls(h, controls, flags) : MMSYSERR_NODRIVER;
}

namespace {
// Both value records, unsigned and boolean, are 4 bytes. The space behind paDetails cannot be
// checked here: 2 channels with 3 items need 6 values, 24 bytes. cMultipleItems may be 0, so it is
// not tested.
bool DetailsOk(const MIXERCONTROLDETAILS* d) {
    return d != nullptr && d->cbStruct == sizeof(MIXERCONTROLDETAILS) && d->cbDetails == 4 &&
           d->paDetails != nullptr && d->cChannels != 0;
}
}  // namespace

MMRESULT mixerGetControlDetailsA(HMIXEROBJ h, MIXERCONTROLDETAILS* details, DWORD flags) {
    if (!DetailsOk(details)) return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->mixerGetControlDetails(h, details, flags) : MMSYSERR_NODRIVER;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ h, const MIXERCONTROLDETAILS* details, DWORD flags) {
    if (!DetailsOk(details)) return MMSYSERR_INVALPARAM;
    auto b = Backend();
    return b ? b->mixerSetControlDetails(h, details, flags) : MMSYSERR_NODRIVER;
}
