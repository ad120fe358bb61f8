/*
 * Answers winmm mixer queries about one audio source from the PulseSource copy taken at
 * construction, and turns control writes into a Change without carrying them out. A query is first
 * matched to the destination or to a source line, then one of the Fill helpers rewrites the
 * caller's structure. The line index doubles as port index and line id, and gives the volume
 * control id when added to kVolumeControlBase, so the methods must agree on LineCount and on the
 * reversed selector order. Nothing here alters source_, so a read after a planned write still
 * shows the old state.
 */
#include "platform/pulse/PulseMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mivalto::pulse {

namespace {

constexpr DWORD kLineActive = 0x00000001;      // MIXERLINE_LINEF_ACTIVE
constexpr DWORD kLineSource = 0x80000000u;     // MIXERLINE_LINEF_SOURCE
constexpr DWORD kTargetWaveIn = 2;             // MIXERLINE_TARGETTYPE_WAVEIN
constexpr DWORD kControlUniform = 0x1;         // MIXERCONTROL_CONTROLF_UNIFORM
constexpr DWORD kControlMultiple = 0x2;        // MIXERCONTROL_CONTROLF_MULTIPLE

// Fills a fixed-size winmm name field. One byte is held back for the terminator, which the memset
// supplies along with zeros for the unused tail. The copy relies on CutUtf8 returning no more than
// N - 1 bytes.
template <size_t N>
void CopyName(char (&to)[N], const std::string& from) {
    const std::string cut = CutUtf8(from, N - 1);
    std::memset(to, 0, N);
    std::memcpy(to, cut.data(), cut.size());
}

}  // namespace

// Several port types share one component type, so the result cannot be turned back into a port
// type. Types without a case, new ones included, come out as undefined rather than failing.
DWORD ComponentTypeOfPort(uint32_t portType) {
    switch (portType) {
        case PA_DEVICE_PORT_TYPE_MIC:
        case PA_DEVICE_PORT_TYPE_HEADSET:
        case PA_DEVICE_PORT_TYPE_HANDSET:
        case PA_DEVICE_PORT_TYPE_HANDSFREE:
        case PA_DEVICE_PORT_TYPE_EARPIECE:
            return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
        case PA_DEVICE_PORT_TYPE_LINE:
            return MIXERLINE_COMPONENTTYPE_SRC_LINE;
        case PA_DEVICE_PORT_TYPE_AUX:
            return MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY;
        case PA_DEVICE_PORT_TYPE_SPDIF:
        case PA_DEVICE_PORT_TYPE_HDMI:
            return MIXERLINE_COMPONENTTYPE_SRC_DIGITAL;
        case PA_DEVICE_PORT_TYPE_PHONE:
            return MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE;
        case PA_DEVICE_PORT_TYPE_ANALOG:
        case PA_DEVICE_PORT_TYPE_RADIO:
        case PA_DEVICE_PORT_TYPE_TV:
        case PA_DEVICE_PORT_TYPE_VIDEO:
            return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
        default:
            return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    }
}

PulseMixer::PulseMixer(PulseSource source, DWORD deviceId, std::string deviceName)
    : source_(std::move(source)), deviceId_(deviceId), deviceName_(std::move(deviceName)) {}

// Never 0: a source without ports counts as one line. The selector arithmetic n - 1 - k is
// unsigned and depends on that.
DWORD PulseMixer::LineCount() const {
    return source_.ports.empty() ? 1 : static_cast<DWORD>(source_.ports.size());
}

int PulseMixer::ActiveLine() const { return source_.ports.empty() ? 0 : source_.activePort; }

// Expects s below LineCount(); ports[s] is read without a check of its own. Without ports, a
// monitor source is reported as wave output, since it records what a sink plays.
DWORD PulseMixer::ComponentType(DWORD s) const {
    if (source_.ports.empty()) {
        return source_.monitor ? MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT : MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    }
    return ComponentTypeOfPort(source_.ports[s].type);
}

// Scales so that PA_VOLUME_NORM (65536) becomes 65535, rounding to the nearest step. A source at
// 150 %, 98304, would give about 98304 and is capped to 65535, so amplification is not visible to
// the caller.
DWORD PulseMixer::ToLineVolume(pa_volume_t v) {
    const double scaled = std::nearbyint(static_cast<double>(v) * 65535.0 / PA_VOLUME_NORM);
    return static_cast<DWORD>(std::min(scaled, 65535.0));
}

// The inverse scale: 65535 gives 65536, exactly PA_VOLUME_NORM. Larger input is clamped first, so
// a mixer write cannot ask for more than 100 %. Reading a louder source and writing the value back
// therefore lowers it to 100 %.
pa_volume_t PulseMixer::FromLineVolume(DWORD v) {
    const double clamped = std::min<double>(v, 65535.0);
    return static_cast<pa_volume_t>(std::nearbyint(clamped * PA_VOLUME_NORM / 65535.0));
}

void PulseMixer::FillDestination(MIXERLINEA* line) const {
    // The caller's cbStruct has to be saved, because the assignment below zeroes the whole
    // structure.
    const DWORD cbStruct = line->cbStruct;
    *line = MIXERLINEA{};
    line->cbStruct = cbStruct;
    line->dwDestination = 0;
    line->dwLineID = kDestinationLineId;
    // The destination is reported active at all times; only source lines follow the active port.
    line->fdwLine = kLineActive;
    line->dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    line->cChannels = source_.volume.channels;
    line->cConnections = LineCount();
    line->cControls = 1;
    CopyName(line->szShortName, "Recording");
    CopyName(line->szName, "Recording");
    line->Target.dwType = kTargetWaveIn;
    line->Target.dwDeviceID = deviceId_;
    CopyName(line->Target.szPname, deviceName_);
}

// Takes s by value on purpose: callers pass line->dwSource or line->dwLineID, and both are wiped
// when the structure is cleared. Expects s below LineCount().
void PulseMixer::FillSource(DWORD s, MIXERLINEA* line) const {
    const DWORD cbStruct = line->cbStruct;
    *line = MIXERLINEA{};
    line->cbStruct = cbStruct;
    line->dwDestination = 0;
    line->dwSource = s;
    line->dwLineID = s;
    // With no active port ActiveLine() is -1, which matches no line, so every line is then
    // reported as inactive.
    line->fdwLine = kLineSource | (static_cast<int>(s) == ActiveLine() ? kLineActive : 0);
    line->dwComponentType = ComponentType(s);
    line->cChannels = source_.volume.channels;
    line->cControls = 1;
    // The port's description is used here, the text meant for people; PlanSetControlDetails uses
    // the port's name to address it.
    const std::string& name = source_.ports.empty() ? source_.description : source_.ports[s].description;
    CopyName(line->szShortName, name);
    CopyName(line->szName, name);
}

void PulseMixer::FillMux(MIXERCONTROLA* c) const {
    *c = MIXERCONTROLA{};
    c->cbStruct = sizeof(MIXERCONTROLA);
    c->dwControlID = kMuxControlId;
    c->dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
    // Uniform means one set of items applies to all channels: GetControlDetails repeats the same
    // items for each channel, and PlanSetControlDetails reads only the first set.
    c->fdwControl = kControlUniform | kControlMultiple;
    // Callers must pass this same count as cMultipleItems when they read or write the selector,
    // otherwise they get MMSYSERR_INVALPARAM.
    c->cMultipleItems = LineCount();
    CopyName(c->szShortName, "Input");
    CopyName(c->szName, "Input Source");
    c->Bounds.dwMinimum = 0;
    c->Bounds.dwMaximum = 1;
}

// Leaves fdwControl at 0, so the control is neither uniform nor multiple: each channel may have
// its own value, and cMultipleItems must be 0 in detail calls.
void PulseMixer::FillVolume(DWORD s, MIXERCONTROLA* c) const {
    *c = MIXERCONTROLA{};
    c->cbStruct = sizeof(MIXERCONTROLA);
    c->dwControlID = kVolumeControlBase + s;
    c->dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    CopyName(c->szShortName, "Volume");
    CopyName(c->szName, "Volume");
    c->Bounds.dwMinimum = 0;
    // Must stay equal to the top of the range used by ToLineVolume and FromLineVolume.
    c->Bounds.dwMaximum = 65535;
    c->Metrics.cSteps = 65535;
}

// The query flag decides which fields of line are input. They are checked before a Fill helper
// overwrites the structure, so a rejected query leaves it as it was.
MMRESULT PulseMixer::GetLineInfo(MIXERLINEA* line, DWORD flags) const {
    const DWORD n = LineCount();
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
        case MIXER_GETLINEINFOF_DESTINATION:
            if (line->dwDestination != 0) return MIXERR_INVALLINE;
            FillDestination(line);
            return MMSYSERR_NOERROR;
        case MIXER_GETLINEINFOF_SOURCE:
            if (line->dwDestination != 0 || line->dwSource >= n) return MIXERR_INVALLINE;
            FillSource(line->dwSource, line);
            return MMSYSERR_NOERROR;
        case MIXER_GETLINEINFOF_LINEID:
            if (line->dwLineID == kDestinationLineId) {
                FillDestination(line);
            } else if (line->dwLineID < n) {
                FillSource(line->dwLineID, line);
            } else {
                return MIXERR_INVALLINE;
            }
            return MMSYSERR_NOERROR;
        case MIXER_GETLINEINFOF_COMPONENTTYPE:
            if (line->dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
                FillDestination(line);
                return MMSYSERR_NOERROR;
            }
            for (DWORD s = 0; s < n; ++s) {
                if (ComponentType(s) == line->dwComponentType) {
                    FillSource(s, line);
                    return MMSYSERR_NOERROR;
                }
            }
            return MIXERR_INVALLINE;
        default:
            return MMSYSERR_INVALFLAG;
    }
}

// Each line owns exactly one control, the selector on the destination and a volume on a source
// line. Asking for all controls and asking by type therefore fill the same single entry, the
// latter only after the type has matched.
MMRESULT PulseMixer::GetLineControls(MIXERLINECONTROLSA* controls, DWORD flags) const {
    const DWORD n = LineCount();
    switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
        case MIXER_GETLINECONTROLSF_ALL:
        case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
            const bool byType = (flags & MIXER_GETLINECONTROLSF_QUERYMASK) == MIXER_GETLINECONTROLSF_ONEBYTYPE;
            if (controls->dwLineID == kDestinationLineId) {
                if (byType && controls->dwControlType != MIXERCONTROL_CONTROLTYPE_MUX) return MIXERR_INVALCONTROL;
                FillMux(controls->pamxctrl);
                return MMSYSERR_NOERROR;
            }
            if (controls->dwLineID >= n) return MIXERR_INVALLINE;
            if (byType && controls->dwControlType != MIXERCONTROL_CONTROLTYPE_VOLUME) return MIXERR_INVALCONTROL;
            FillVolume(controls->dwLineID, controls->pamxctrl);
            return MMSYSERR_NOERROR;
        }
        case MIXER_GETLINECONTROLSF_ONEBYID:
            if (controls->dwControlID == kMuxControlId) {
                FillMux(controls->pamxctrl);
                // A query by id does not name a line, so the owning line is written back for the
                // caller.
                controls->dwLineID = kDestinationLineId;
                return MMSYSERR_NOERROR;
            }
            if (controls->dwControlID >= kVolumeControlBase && controls->dwControlID - kVolumeControlBase < n) {
                const DWORD s = controls->dwControlID - kVolumeControlBase;
                FillVolume(s, controls->pamxctrl);
                controls->dwLineID = s;
                return MMSYSERR_NOERROR;
            }
            return MIXERR_INVALCONTROL;
        default:
            return MMSYSERR_INVALFLAG;
    }
}

MMRESULT PulseMixer::GetControlDetails(MIXERCONTROLDETAILS* d) const {
    const DWORD n = LineCount();
    if (d->dwControlID == kMuxControlId) {
        if (d->cMultipleItems != n) return MMSYSERR_INVALPARAM;
        auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails);
        const int active = ActiveLine();
        for (DWORD ch = 0; ch < d->cChannels; ++ch) {
            for (DWORD k = 0; k < n; ++k) {
                values[ch * n + k].fValue = active >= 0 && k == n - 1 - static_cast<DWORD>(active) ? 1 : 0;
            }
        }
        return MMSYSERR_NOERROR;
    }
    if (d->dwControlID >= kVolumeControlBase && d->dwControlID - kVolumeControlBase < n) {
        // The line number in the id only had to be valid. All lines share the source's volume, so
        // each volume control reads the same.
        const pa_cvolume& v = source_.volume;
        if (d->cMultipleItems != 0 || d->cChannels > v.channels) return MMSYSERR_INVALPARAM;
        auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(d->paDetails);
        // A caller asking for one channel gets the loudest one, so a source with channels at 20 %
        // and 80 % reads as 80 %.
        if (d->cChannels == 1) {
            values[0].dwValue = ToLineVolume(pa_cvolume_max(&v));
        } else {
            for (DWORD ch = 0; ch < d->cChannels; ++ch) values[ch].dwValue = ToLineVolume(v.values[ch]);
        }
        return MMSYSERR_NOERROR;
    }
    return MIXERR_INVALCONTROL;
}

// Only validates and translates. The change is cleared first, so after an error, or when nothing
// needs doing, its kind is None.
MMRESULT PulseMixer::PlanSetControlDetails(const MIXERCONTROLDETAILS* d, Change* change) const {
    const DWORD n = LineCount();
    *change = Change{};
    if (d->dwControlID == kMuxControlId) {
        if (d->cMultipleItems != n) return MMSYSERR_INVALPARAM;
        const auto* values = static_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails);
        DWORD k = 0;
        while (k < n && values[k].fValue == 0) ++k;
        if (k == n) return MIXERR_INVALVALUE;  // a selector has exactly one item on
        const int line = static_cast<int>(n - 1 - k);
        // Choosing the port already in use succeeds with kind None, as does any choice on a
        // portless source. With activePort at -1 every line counts as a change.
        if (!source_.ports.empty() && line != source_.activePort) {
            change->kind = Change::Kind::Port;
            change->port = source_.ports[line].name;
        }
        return MMSYSERR_NOERROR;
    }
    if (d->dwControlID >= kVolumeControlBase && d->dwControlID - kVolumeControlBase < n) {
        const uint8_t channels = source_.volume.channels;
        // Stricter than reading: either one value for all channels or exactly one per channel,
        // since a partial set would leave some channels without a value.
        if (d->cMultipleItems != 0 || (d->cChannels != 1 && d->cChannels != channels)) return MMSYSERR_INVALPARAM;
        const auto* values = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(d->paDetails);
        change->kind = Change::Kind::Volume;
        change->volume.channels = channels;
        for (uint8_t ch = 0; ch < channels; ++ch) {
            // A single value is spread over all channels, which levels out any balance between
            // them.
            change->volume.values[ch] = FromLineVolume(values[d->cChannels == 1 ? 0 : ch].dwValue);
        }
        return MMSYSERR_NOERROR;
    }
    return MIXERR_INVALCONTROL;
}

}  // namespace mivalto::pulse
