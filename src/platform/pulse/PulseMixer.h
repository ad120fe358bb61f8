// The winmm mixer view of one PulseAudio source, built afresh from the server's answer at
// every query (nothing of the server's state is cached between calls).
//
// Topology: one destination, the recording destination (MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
// line id 0xFFFF0000), with one selector control (MUX, id kMuxControlId) whose items are the
// source lines in reverse line order (item k is line n - 1 - k). Source line s is port s of
// the source (line id s, one volume control, id kVolumeControlBase + s); a source without
// ports has one line named after the source. Every line's volume is the source volume on a
// 0 ... 65535 scale (65535 is the server's 100 %; louder settings read as 65535).
#pragma once

#include "platform/pulse/PulseSources.h"
#include "platform/winmm.h"

#include <string>

namespace mivalto::pulse {

class PulseMixer {
public:
    static constexpr DWORD kDestinationLineId = 0xFFFF0000u;
    static constexpr DWORD kMuxControlId = 1;
    static constexpr DWORD kVolumeControlBase = 0x100;

    // deviceId and deviceName describe the wave input device the mixer belongs to.
    PulseMixer(PulseSource source, DWORD deviceId, std::string deviceName);

    MMRESULT GetLineInfo(MIXERLINEA* line, DWORD flags) const;
    MMRESULT GetLineControls(MIXERLINECONTROLSA* controls, DWORD flags) const;
    MMRESULT GetControlDetails(MIXERCONTROLDETAILS* details) const;
    // What a write asks the server to do; Apply* carry it out.
    struct Change {
        enum class Kind { None, Port, Volume } kind = Kind::None;
        std::string port;
        pa_cvolume volume{};
    };
    MMRESULT PlanSetControlDetails(const MIXERCONTROLDETAILS* details, Change* change) const;

    DWORD LineCount() const;
    // 0 ... 65535 from a server volume, and back.
    static DWORD ToLineVolume(pa_volume_t v);
    static pa_volume_t FromLineVolume(DWORD v);

private:
    void FillDestination(MIXERLINEA* line) const;
    void FillSource(DWORD s, MIXERLINEA* line) const;
    void FillMux(MIXERCONTROLA* c) const;
    void FillVolume(DWORD s, MIXERCONTROLA* c) const;
    DWORD ComponentType(DWORD s) const;
    // The line the source records from now, -1 when the server names no active port.
    int ActiveLine() const;

    PulseSource source_;
    DWORD deviceId_;
    std::string deviceName_;
};

// Maps a port type of the server to the line component type a winmm caller understands.
DWORD ComponentTypeOfPort(uint32_t portType);

}  // namespace mivalto::pulse
