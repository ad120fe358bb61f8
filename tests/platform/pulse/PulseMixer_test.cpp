// The mixer view of a PulseAudio source with ports, and the record fragment choice: pure
// logic, no server needed (the test server's sources have no ports).
#include "platform/pulse/PulseMixer.h"
#include "platform/pulse/PulseRecordStream.h"

#include <gtest/gtest.h>

#include <string>

using mivalto::pulse::PulseMixer;
using mivalto::pulse::PulseRecordStream;
using mivalto::pulse::PulseSource;

namespace {

// The two channels get different volumes, half and full, so a test can tell when a channel is
// mixed up or averaged. `active` is an index into the three ports, 0 to 2, or -1 for a source with
// no active port.
PulseSource ThreePortSource(int active) {
    PulseSource s;
    s.name = "alsa_input.pci-0000_00_1f.3.analog-stereo";
    s.description = "Built-in Audio Analog Stereo";
    s.volume.channels = 2;
    s.volume.values[0] = PA_VOLUME_NORM / 2;
    s.volume.values[1] = PA_VOLUME_NORM;
    s.ports = {{"analog-input-internal-mic", "Internal Microphone", PA_DEVICE_PORT_TYPE_MIC},
               {"analog-input-linein", "Line In", PA_DEVICE_PORT_TYPE_LINE},
               {"analog-input-headset-mic", "Headset Microphone", PA_DEVICE_PORT_TYPE_HEADSET}};
    s.activePort = active;
    return s;
}

// For lookups that must succeed: a failure is recorded here, and the test goes on with whatever
// the struct then holds. `flags` decides which of destination, source and type is the search key;
// the others are passed as 0. A lookup meant to fail needs a struct of its own.
MIXERLINEA Line(const PulseMixer& m, DWORD flags, DWORD dest, DWORD source, DWORD type = 0) {
    MIXERLINEA l{};
    l.cbStruct = sizeof l;
    l.dwDestination = dest;
    l.dwSource = source;
    l.dwComponentType = type;
    EXPECT_EQ(m.GetLineInfo(&l, flags), MMSYSERR_NOERROR);
    return l;
}

TEST(PulseMixerView, PortsAreSourceLinesOfTheRecordingDestination) {
    const PulseMixer m(ThreePortSource(1), 4, "Built-in Audio Analog Stereo");
    const MIXERLINEA dst = Line(m, MIXER_GETLINEINFOF_COMPONENTTYPE, 0, 0, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    // One connection for each port; the device id is the constructor's second argument handed
    // back.
    EXPECT_EQ(dst.cConnections, 3u);
    EXPECT_EQ(dst.Target.dwDeviceID, 4u);
    const struct {
        DWORD source;
        const char* name;
        DWORD type;
    } rows[] = {
        {0, "Internal Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {1, "Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        {2, "Headset Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
    };
    for (const auto& r : rows) {
        const MIXERLINEA l = Line(m, MIXER_GETLINEINFOF_SOURCE, 0, r.source);
        EXPECT_STREQ(l.szName, r.name);
        EXPECT_EQ(l.dwComponentType, r.type);
        EXPECT_EQ(l.cChannels, 2u);
        // The one control of a source line is its volume; asking such a line for the selector
        // fails, as the volume test shows.
        EXPECT_EQ(l.cControls, 1u);
    }
    // By component type: the first line of that type.
    EXPECT_EQ(Line(m, MIXER_GETLINEINFOF_COMPONENTTYPE, 0, 0, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE).dwSource, 0u);
    // Source lines count from 0, so with three ports 3 is the first index out of range.
    MIXERLINEA none{};
    none.cbStruct = sizeof none;
    none.dwDestination = 0;
    none.dwSource = 3;
    EXPECT_EQ(m.GetLineInfo(&none, MIXER_GETLINEINFOF_SOURCE), MIXERR_INVALLINE);
}

TEST(PulseMixerView, SelectorItemsRunInReverseLineOrder) {
    // Port 1 active: of three items, item 3 - 1 - 1 = 1 is on.
    const PulseMixer m(ThreePortSource(1), 0, "x");
    // Filled with 7, neither on nor off, so an item the call leaves unwritten fails the checks
    // below.
    MIXERCONTROLDETAILS_BOOLEAN items[3] = {{7}, {7}, {7}};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = PulseMixer::kMuxControlId;
    d.cChannels = 1;
    d.cMultipleItems = 3;
    // The size of one item, not of the array: three items of 4 bytes make 12 in all.
    d.cbDetails = 4;
    d.paDetails = items;
    ASSERT_EQ(m.GetControlDetails(&d), MMSYSERR_NOERROR);
    EXPECT_EQ(items[0].fValue, 0);
    EXPECT_EQ(items[1].fValue, 1);
    EXPECT_EQ(items[2].fValue, 0);

    // Item 2 on selects line 0: the first port.
    items[0].fValue = 0;
    items[1].fValue = 0;
    items[2].fValue = 1;
    PulseMixer::Change change;
    // Planning only reports the change: the mixer is const and still has port 1 active afterwards,
    // which is why choosing item 1 next counts as no change. `change` is reused, so that second
    // call must also overwrite the Port kind left here.
    ASSERT_EQ(m.PlanSetControlDetails(&d, &change), MMSYSERR_NOERROR);
    EXPECT_EQ(change.kind, PulseMixer::Change::Kind::Port);
    EXPECT_EQ(change.port, "analog-input-internal-mic");
    // The active line again: nothing to do.
    items[1].fValue = 1;
    items[2].fValue = 0;
    ASSERT_EQ(m.PlanSetControlDetails(&d, &change), MMSYSERR_NOERROR);
    EXPECT_EQ(change.kind, PulseMixer::Change::Kind::None);
    // No item on, or a wrong item count.
    items[1].fValue = 0;
    EXPECT_EQ(m.PlanSetControlDetails(&d, &change), MIXERR_INVALVALUE);
    // The item count must match the three lines exactly; the struct is otherwise the one accepted
    // above.
    d.cMultipleItems = 2;
    EXPECT_EQ(m.GetControlDetails(&d), MMSYSERR_INVALPARAM);

    // No active port: no item is on.
    const PulseMixer off(ThreePortSource(-1), 0, "x");
    // Back to three, since the refused call left the count at 2.
    d.cMultipleItems = 3;
    ASSERT_EQ(off.GetControlDetails(&d), MMSYSERR_NOERROR);
    EXPECT_EQ(items[0].fValue + items[1].fValue + items[2].fValue, 0);
}

TEST(PulseMixerView, VolumeIsTheSourceVolumePerChannel) {
    const PulseMixer m(ThreePortSource(0), 0, "x");
    MIXERCONTROLA c{};
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = 2;
    lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    lc.cControls = 1;
    // The size of one control record. The call fills `c` through pamxctrl, and the control id it
    // stores there is what the volume query below uses.
    lc.cbmxctrl = sizeof c;
    lc.pamxctrl = &c;
    ASSERT_EQ(m.GetLineControls(&lc, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
    // The same request for the same line, only the type changed: the selector is not among a
    // source line's controls.
    lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
    EXPECT_EQ(m.GetLineControls(&lc, MIXER_GETLINECONTROLSF_ONEBYTYPE), MIXERR_INVALCONTROL);

    MIXERCONTROLDETAILS_UNSIGNED v[2] = {};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = c.dwControlID;
    d.cChannels = 2;
    d.cbDetails = 4;
    d.paDetails = v;
    ASSERT_EQ(m.GetControlDetails(&d), MMSYSERR_NOERROR);
    EXPECT_EQ(v[0].dwValue, 32768u);  // half of the server's 100 %
    // PA_VOLUME_NORM is 65536, one more than a 16-bit line volume can hold, so full volume reads
    // as 65535.
    EXPECT_EQ(v[1].dwValue, 65535u);
    // One channel more than the source has is refused, not padded.
    d.cChannels = 3;
    EXPECT_EQ(m.GetControlDetails(&d), MMSYSERR_INVALPARAM);
}

TEST(PulseMixerView, VolumeScaleRoundTripsAndClamps) {
    // Both ends, their neighbours and the middle, where a rounding slip would show. Only this
    // direction can be exact: the server's range from 0 to 65536 has one value more than the
    // line's, so two server volumes must share a line volume.
    for (DWORD v : {0u, 1u, 2u, 32767u, 32768u, 65534u, 65535u}) {
        EXPECT_EQ(PulseMixer::ToLineVolume(PulseMixer::FromLineVolume(v)), v) << v;
    }
    // The top of the line scale must reach the server's full 100 %, not stop one step short;
    // anything above it is held there.
    EXPECT_EQ(PulseMixer::FromLineVolume(65535), PA_VOLUME_NORM);
    EXPECT_EQ(PulseMixer::FromLineVolume(100000), PA_VOLUME_NORM);
    EXPECT_EQ(PulseMixer::ToLineVolume(PA_VOLUME_NORM * 2), 65535u);  // louder than 100 %
}

TEST(PulseMixerView, SourceWithoutPortsHasOneLineAlwaysSelected) {
    // `ports` stays empty, so the mixer has to make up a single line, with no port type to derive
    // a component type from.
    PulseSource s;
    s.name = "bluez_source.xx";
    s.description = "Headset";
    s.volume.channels = 1;
    s.volume.values[0] = PA_VOLUME_NORM;
    const PulseMixer m(s, 0, "Headset");
    const MIXERLINEA l = Line(m, MIXER_GETLINEINFOF_SOURCE, 0, 0);
    EXPECT_STREQ(l.szName, "Headset");
    EXPECT_EQ(l.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED);
    // Starts off, so the 1 checked below must come from the call. With one line the reversed order
    // changes nothing: 1 - 1 - 0 = 0.
    MIXERCONTROLDETAILS_BOOLEAN item{0};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = PulseMixer::kMuxControlId;
    d.cChannels = 1;
    d.cMultipleItems = 1;
    d.cbDetails = 4;
    d.paDetails = &item;
    ASSERT_EQ(m.GetControlDetails(&d), MMSYSERR_NOERROR);
    EXPECT_EQ(item.fValue, 1);
}

// The limits are 120 ms of frames: 5292 at 44.1 kHz, 960 at 8 kHz. A buffer within the limit is
// repeated while it fits: 2 x 2560 = 5120, as a third would make 7680. A longer one is split by
// the smallest whole divisor that fits: 5120 / 6 and 5120 / 7 leave remainders, 5120 / 8 = 640. A
// prime length would only split into single frames, so the limit itself is taken. An empty buffer
// still gives 1, never a fragment of zero frames.
TEST(PulseFragment, WholeBuffersOrADivisorOfALongBuffer) {
    const struct {
        uint32_t bufferFrames, maxFrames, expected;
    } rows[] = {
        {2560, 5292, 5120},  // 10,240 bytes at 44.1 kHz stereo: two buffers, 116 ms
        {5120, 5292, 5120},  // the same at 44.1 kHz mono: one buffer
        {1000, 5292, 5000},  // short buffers: as many as fit
        {5120, 960, 640},    // 10,240 bytes at 8 kHz mono (640 ms): 8 fragments of 80 ms
        {5303, 5292, 5292},  // a prime number of frames: plain 120 ms fragments
        {0, 5292, 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(PulseRecordStream::FragmentFrames(r.bufferFrames, r.maxFrames), r.expected) << r.bufferFrames;
    }
}

}  // namespace
