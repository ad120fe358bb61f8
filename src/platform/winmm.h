// Waveform-audio input and the audio mixer, dispatched to an installed backend.
//
// Contract between callers, this layer and a backend (WinmmBackend):
// - Threads. Every waveIn* and mixer* function is called on one thread, the UI thread that
//   owns the notification window. A backend may run threads of its own (the PulseAudio reader);
//   those touch only buffers that are queued to them and report only with PostMessageA.
//   Posting gives the UI thread a happens-before edge: what the reader wrote into a buffer
//   before posting is visible to the handler of the message.
// - Handles. A backend issues non-zero HWAVEIN and HMIXER values of its own; 0 is no handle.
//   Mixer handles must not collide with mixer ids (use values from 0x10000 up), because
//   mixerGetDevCapsA takes either.
// - Open. waveInOpen with CALLBACK_WINDOW records the window to notify; with CALLBACK_NULL
//   there is none. This layer posts MM_WIM_OPEN after a successful open and MM_WIM_CLOSE after
//   a successful close (wParam = the device handle); backends post neither.
//   WAVE_MAPPER (0xFFFFFFFF) as device id means the system's preferred input device.
//   A backend opens the device at exactly the rate and channel count asked (16-bit PCM), or
//   fails with WAVERR_BADFORMAT; it never converts behind the caller's back.
// - Headers. waveInPrepareHeader sets WHDR_PREPARED; waveInUnprepareHeader clears it and
//   fails with WAVERR_STILLPLAYING while the buffer is queued. waveInAddBuffer needs a
//   prepared header (else WAVERR_UNPREPARED), clears WHDR_DONE, sets WHDR_INQUEUE and
//   dwBytesRecorded 0, and appends the buffer to the device's queue. The backend keeps the
//   caller's header pointer; the caller keeps header and memory valid while queued.
// - Filling. While started, the backend fills the queued buffers strictly in queue order,
//   from lpData, whole frames only. When a buffer is full it sets dwBytesRecorded, clears
//   WHDR_INQUEUE, sets WHDR_DONE and posts MM_WIM_DATA to the window (wParam = device
//   handle, lParam = the address of the caller's own header as given to waveInAddBuffer).
//   Once handed back, a buffer is the caller's again: the backend never touches it until it
//   is added anew.
// - Stop and reset. waveInStop ends input at the moment of the call: audio recorded up to
//   then is still handed out (a backend may wait a short bounded time for audio on its way),
//   later audio is dropped. The buffer being filled, if it holds bytes and nothing more is
//   held for it, is handed back with its partial dwBytesRecorded; the others stay queued.
//   Audio held beyond the queued buffers (see Lost input) fills the buffers added after the
//   stop, each handed back full, the last partly, until it is used up; buffers added after
//   that stay queued. waveInReset stops input, forgets what is held and hands back every
//   queued buffer (in queue order, each with its dwBytesRecorded, possibly 0). When it
//   returns, the reader writes into no buffer any more (until the next waveInStart).
//   waveInClose fails with WAVERR_STILLPLAYING while buffers are queued.
//   waveInBeginStop (ours) ends input the same way without waiting: what is on its way is
//   handed out as it arrives (within the same bounded time, then as silence), through the
//   buffers queued and added, and MM_WIM_STOPPED is posted once all of it is out. A backend
//   that cannot answers MMSYSERR_NOTSUPPORTED and the caller stops with waveInStop.
// - Lost input. Input that arrives while started and no buffer is queued is held by the
//   backend and fills the next queued buffers, in order (PulseAudio: a reserve of at least
//   twice what the source hands over at once, growing to 30 s). Only what overflows is
//   dropped and counted in bytes of the capture format; waveInGetLostBytes reads the count of
//   the open device (from its open on, never reset). A backend that knows the source's own
//   time (PulseAudio's timing) also counts there what the server dropped or never delivered,
//   and keeps its time as silence at its place, so a take keeps the time between its start
//   and its stop; the time the server says the source stood suspended is silence too,
//   counted apart (waveInGetSuspendedBytes), and so is the time from the start to a source's
//   first audio where it came late (waveInGetLateStartBytes).
// - Device gone. When the device disappears or the sound server dies, the backend hands back
//   the partly filled buffer (if it holds bytes), then posts MM_WIM_DEVICELOST once
//   (wParam = device handle, lParam 0). Afterwards waveInStart and waveInAddBuffer fail with
//   MMSYSERR_NODRIVER (nothing is queued); waveInStop, waveInReset, waveInUnprepareHeader and
//   waveInClose still work, so the caller can close down as usual. No call ever blocks on a
//   dead server for more than a short timeout; an unreachable server lists zero devices.
// - Mixer. Each mixer query is answered as described beside its function below; a record's
//   cbStruct (and the size arguments) must be sizeof of our record, else MMSYSERR_INVALPARAM.
// - No backend installed: waveInGetNumDevs and mixerGetNumDevs give 0, everything else
//   MMSYSERR_NODRIVER.
//
// Records keep the fields and order of the original 32-bit platform; fields that hold an
// address are pointer-sized, so sizes differ from the 32-bit ones and callers pass sizeof.
#pragma once

#include "platform/mmreg.h"
#include "platform/windef.h"

#include <cstdint>
#include <memory>
#include <string>

using HWAVEIN = uintptr_t;
using HMIXER = uintptr_t;
using HMIXEROBJ = uintptr_t;
using UINT_PTR = uintptr_t;
using MMVERSION = UINT;

// Results.
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
inline constexpr MMRESULT MIXERR_INVALLINE = 1024;
inline constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
inline constexpr MMRESULT MIXERR_INVALVALUE = 1026;

inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

// waveInOpen flags.
inline constexpr DWORD CALLBACK_NULL = 0x00000;
inline constexpr DWORD CALLBACK_WINDOW = 0x10000;

// Notifications posted to the window given at open.
inline constexpr UINT MM_WIM_OPEN = 0x3BE;
inline constexpr UINT MM_WIM_CLOSE = 0x3BF;
inline constexpr UINT MM_WIM_DATA = 0x3C0;
// Our own: the open device has gone (unplugged source, dead server). Posted once.
inline constexpr UINT MM_WIM_DEVICELOST = 0x3DF;
// Our own: after waveInBeginStop, every buffer of the take has been handed back (its
// MM_WIM_DATA posted before this); wParam = the device handle, lParam 0. Posted once.
inline constexpr UINT MM_WIM_STOPPED = 0x3DD;
// Our own: the list of devices has changed (a device came or went, the sound server went
// away or came back); wParam and lParam 0. Posted to the window given to
// waveInSetDeviceChangeWindow, once until the next waveInGetNumDevs.
inline constexpr UINT MM_WIM_DEVICESCHANGED = 0x3DE;

// WAVEHDR.dwFlags.
inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEHDR {
    char* lpData;            // the buffer the device writes into
    DWORD dwBufferLength;    // its size in bytes
    DWORD dwBytesRecorded;   // bytes written, set by the device when it hands the buffer back
    DWORD_PTR dwUser;        // the caller's own value, never touched by the device
    DWORD dwFlags;           // WHDR_*
    DWORD dwLoops;           // unused for input
    WAVEHDR* lpNext;         // reserved for the device
    DWORD_PTR reserved;      // reserved for the device
};

struct WAVEINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[32];        // NUL-terminated, cut at a character boundary to fit
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
static_assert(sizeof(WAVEINCAPSA) == 48);

// mixerOpen / mixerGetLineInfoA / mixerGetLineControlsA / details flags.
inline constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000;
inline constexpr DWORD MIXER_OBJECTF_WAVEIN = 0x20000000;
inline constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0;
inline constexpr DWORD MIXER_GETLINEINFOF_SOURCE = 1;
inline constexpr DWORD MIXER_GETLINEINFOF_LINEID = 2;
inline constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 3;
inline constexpr DWORD MIXER_GETLINEINFOF_QUERYMASK = 0xF;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYID = 1;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYTYPE = 2;
inline constexpr DWORD MIXER_GETLINECONTROLSF_QUERYMASK = 0xF;
inline constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0;
inline constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0;

// Line component types.
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_UNDEFINED = 0;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_DIGITAL = 0x1001;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x1004;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE = 0x1006;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER = 0x1007;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY = 0x1009;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;

// Control types. A selector is any control whose type has every bit of the MUX type.
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_MIXER = 0x71010001;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

struct MIXERCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[32];
    DWORD fdwSupport;
    DWORD cDestinations;
};
static_assert(sizeof(MIXERCAPSA) == 48);

struct MIXERLINEA {
    DWORD cbStruct;          // in: sizeof(MIXERLINEA)
    DWORD dwDestination;     // in (DESTINATION, SOURCE) / out
    DWORD dwSource;          // in (SOURCE) / out
    DWORD dwLineID;          // in (LINEID) / out: unique within the mixer
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;   // in (COMPONENTTYPE) / out: MIXERLINE_COMPONENTTYPE_*
    DWORD cChannels;
    DWORD cConnections;      // destinations: number of source lines
    DWORD cControls;
    char szShortName[16];
    char szName[64];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        MMVERSION vDriverVersion;
        char szPname[32];
    } Target;
};

struct MIXERCONTROLA {
    DWORD cbStruct;
    DWORD dwControlID;       // unique within the mixer
    DWORD dwControlType;     // MIXERCONTROL_CONTROLTYPE_*
    DWORD fdwControl;
    DWORD cMultipleItems;    // selectors: number of items
    char szShortName[16];
    char szName[64];
    union {
        struct {
            LONG lMinimum;
            LONG lMaximum;
        };
        struct {
            DWORD dwMinimum;
            DWORD dwMaximum;
        };
        DWORD dwReserved[6];
    } Bounds;
    union {
        DWORD cSteps;
        DWORD cbCustomData;
        DWORD dwReserved[6];
    } Metrics;
};
static_assert(sizeof(MIXERCONTROLA) == 148);

struct MIXERLINECONTROLSA {
    DWORD cbStruct;          // sizeof(MIXERLINECONTROLSA)
    DWORD dwLineID;
    union {
        DWORD dwControlID;   // ONEBYID
        DWORD dwControlType; // ONEBYTYPE
    };
    DWORD cControls;         // records in pamxctrl (ONEBYTYPE/ONEBYID: at least 1)
    DWORD cbmxctrl;          // sizeof(MIXERCONTROLA)
    MIXERCONTROLA* pamxctrl;
};

struct MIXERCONTROLDETAILS {
    DWORD cbStruct;          // sizeof(MIXERCONTROLDETAILS)
    DWORD dwControlID;
    DWORD cChannels;         // 1 or the line's channel count
    union {
        HWND hwndOwner;
        DWORD cMultipleItems; // selectors: item count; 0 for single-valued controls
    };
    DWORD cbDetails;         // sizeof of one value (4)
    void* paDetails;         // cChannels x max(1, cMultipleItems) values
};

struct MIXERCONTROLDETAILS_UNSIGNED {
    DWORD dwValue;
};
struct MIXERCONTROLDETAILS_BOOLEAN {
    LONG fValue;
};

// What a backend implements. Arguments are checked for null pointers and record sizes
// before a backend is called, so a backend sees only well-formed records. See the contract
// at the top for threads, buffers, stop/reset, lost input and device loss.
class WinmmBackend {
public:
    virtual ~WinmmBackend() = default;

    // --- wave input ---
    virtual UINT waveInGetNumDevs() = 0;
    // id 0 .. count-1 (or WAVE_MAPPER for the preferred device); caps is zero-filled.
    virtual MMRESULT waveInGetDevCaps(UINT id, WAVEINCAPSA* caps) = 0;
    // format is whatever the caller passed; the backend refuses what it cannot capture
    // exactly (anything but 16-bit PCM at the given rate and channels) with WAVERR_BADFORMAT.
    // notify is 0 or the window to post to. On success *handle is non-zero.
    virtual MMRESULT waveInOpen(HWAVEIN* handle, UINT id, const WAVEFORMATEX& format, HWND notify) = 0;
    virtual MMRESULT waveInClose(HWAVEIN h) = 0;
    virtual MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* hdr) = 0;
    virtual MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* hdr) = 0;
    virtual MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* hdr) = 0;
    virtual MMRESULT waveInStart(HWAVEIN h) = 0;
    virtual MMRESULT waveInStop(HWAVEIN h) = 0;
    virtual MMRESULT waveInReset(HWAVEIN h) = 0;
    // See Stop and reset at the top; by default not offered.
    virtual MMRESULT waveInBeginStop(HWAVEIN /*h*/) { return MMSYSERR_NOTSUPPORTED; }
    virtual MMRESULT waveInGetLostBytes(HWAVEIN h, uint64_t* bytes) = 0;
    // Silence put in for the time the source stood suspended, bytes; by default none known.
    virtual MMRESULT waveInGetSuspendedBytes(HWAVEIN /*h*/, uint64_t* /*bytes*/) { return MMSYSERR_NOTSUPPORTED; }
    // Silence put in before a source's first audio that came late, bytes; by default none known.
    virtual MMRESULT waveInGetLateStartBytes(HWAVEIN /*h*/, uint64_t* /*bytes*/) { return MMSYSERR_NOTSUPPORTED; }
    // A key for device id of the current listing that stays the same while the device exists
    // and differs between devices. By default its name.
    virtual MMRESULT waveInGetDevKey(UINT id, std::string* key);
    // Where MM_WIM_DEVICESCHANGED goes (0: nowhere). By default the backend sends none.
    virtual MMRESULT waveInSetDeviceChangeWindow(HWND /*hwnd*/) { return MMSYSERR_NOTSUPPORTED; }
    // MMSYSERR_NOERROR while the service behind the devices (the sound server) is reachable;
    // else MMSYSERR_NODRIVER and, in *reason, why (may stay empty). Never waits long. By
    // default always reachable.
    virtual MMRESULT waveInGetDriverStatus(std::string* /*reason*/) { return MMSYSERR_NOERROR; }
    // The format the next take on the device of open mixer h (0: of mixers opened from now
    // on) will most likely be opened in, so the backend can hold the device ready in it.
    virtual MMRESULT waveInExpectFormat(HMIXER /*h*/, const WAVEFORMATEX& /*format*/) {
        return MMSYSERR_NOTSUPPORTED;
    }

    // --- mixer ---
    virtual UINT mixerGetNumDevs() = 0;
    // MIXER_OBJECTF_MIXER: id is a mixer id; MIXER_OBJECTF_WAVEIN: id is a wave input id and
    // the mixer is the one that belongs to it.
    virtual MMRESULT mixerOpen(HMIXER* handle, UINT id, DWORD flags) = 0;
    virtual MMRESULT mixerClose(HMIXER h) = 0;
    // idOrHandle: an open mixer handle, or a mixer id.
    virtual MMRESULT mixerGetDevCaps(UINT_PTR idOrHandle, MIXERCAPSA* caps) = 0;
    // DESTINATION: by dwDestination. SOURCE: by dwDestination and dwSource. LINEID: by
    // dwLineID. COMPONENTTYPE: the first line (destinations, then their sources) of
    // dwComponentType. On success every out field is filled; on failure the record is left.
    virtual MMRESULT mixerGetLineInfo(HMIXEROBJ h, MIXERLINEA* line, DWORD flags) = 0;
    // ONEBYTYPE: the first control of dwControlType on dwLineID (MIXERR_INVALCONTROL when the
    // line has none); ALL: the line's first cControls controls; ONEBYID: by dwControlID.
    virtual MMRESULT mixerGetLineControls(HMIXEROBJ h, MIXERLINECONTROLSA* controls, DWORD flags) = 0;
    // Values: cChannels x max(1, cMultipleItems) of cbDetails bytes; for selectors one
    // boolean per item, for volumes one unsigned value per channel (0 .. 65535).
    virtual MMRESULT mixerGetControlDetails(HMIXEROBJ h, MIXERCONTROLDETAILS* details, DWORD flags) = 0;
    virtual MMRESULT mixerSetControlDetails(HMIXEROBJ h, const MIXERCONTROLDETAILS* details, DWORD flags) = 0;
};

// Installs the backend every function below dispatches to (nullptr removes it). Replacing
// a backend while it has open handles is outside the contract.
void SetWinmmBackend(std::shared_ptr<WinmmBackend> backend);
std::shared_ptr<WinmmBackend> GetWinmmBackend();

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT_PTR id, WAVEINCAPSA* caps, UINT cbCaps);
// dwCallback: the window (CALLBACK_WINDOW) or 0 (CALLBACK_NULL); dwInstance is unused.
MMRESULT waveInOpen(HWAVEIN* handle, UINT id, const WAVEFORMATEX* format, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD flags);
MMRESULT waveInClose(HWAVEIN h);
MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* hdr, UINT cbHdr);
MMRESULT waveInStart(HWAVEIN h);
MMRESULT waveInStop(HWAVEIN h);
MMRESULT waveInReset(HWAVEIN h);
// Our own: ends input at the call without waiting for what is on its way; MM_WIM_STOPPED
// follows the take's last buffer. MMSYSERR_NOTSUPPORTED: the backend offers only waveInStop.
MMRESULT waveInBeginStop(HWAVEIN h);
// Our own: bytes of input dropped since the open because no buffer was queued.
MMRESULT waveInGetLostBytes(HWAVEIN h, uint64_t* bytes);
// Our own: bytes of silence since the open for the time the source stood suspended.
MMRESULT waveInGetSuspendedBytes(HWAVEIN h, uint64_t* bytes);
// Our own: bytes of silence since the open for the time from a start to a late first audio.
MMRESULT waveInGetLateStartBytes(HWAVEIN h, uint64_t* bytes);
// Our own: the key of device id (see WinmmBackend::waveInGetDevKey); empty on failure.
MMRESULT waveInGetDevKey(UINT id, std::string* key);
// Our own: MM_WIM_DEVICESCHANGED goes to hwnd from now on (0: nowhere).
MMRESULT waveInSetDeviceChangeWindow(HWND hwnd);
// Our own: whether the sound server is reachable (see WinmmBackend::waveInGetDriverStatus);
// reason is cleared first. No backend: MMSYSERR_NODRIVER with an empty reason.
MMRESULT waveInGetDriverStatus(std::string* reason);
// Our own: takes on the device of open mixer h (0: of mixers opened from now on) will most
// likely be opened in this format (see WinmmBackend::waveInExpectFormat). A hint: nothing
// fails later for another format.
MMRESULT waveInExpectFormat(HMIXER h, const WAVEFORMATEX* format);

UINT mixerGetNumDevs();
// dwCallback and dwInstance must be 0 (no mixer notifications).
MMRESULT mixerOpen(HMIXER* handle, UINT id, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD flags);
MMRESULT mixerClose(HMIXER h);
MMRESULT mixerGetDevCapsA(UINT_PTR idOrHandle, MIXERCAPSA* caps, UINT cbCaps);
MMRESULT mixerGetLineInfoA(HMIXEROBJ h, MIXERLINEA* line, DWORD flags);
MMRESULT mixerGetLineControlsA(HMIXEROBJ h, MIXERLINECONTROLSA* controls, DWORD flags);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ h, MIXERCONTROLDETAILS* details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ h, const MIXERCONTROLDETAILS* details, DWORD flags);
