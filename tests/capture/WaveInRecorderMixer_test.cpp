// Devices and mixer lines on simulated mixers: names, selection, the reverse-order input
// selector and the volume of the selected line.
#include "capture/WaveInRecorder.h"
#include "sim_support.h"

using mivalto::sim::SimDestination;
using mivalto::sim::SimDevice;
using mivalto::sim::SimLine;
using mivalto::sim::SimMixer;
using ::testing::ElementsAre;

namespace {

// A sound card: a playback destination first, then the recording destination with three
// lines (stereo microphone, stereo line-in, mono CD) and a selector in reverse line order.
SimMixer Card(DWORD selectorType = MIXERCONTROL_CONTROLTYPE_MUX) {
    SimDestination speakers;
    speakers.name = "Speakers";
    speakers.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    // Playback has no input selector. As destination 0 it also makes the recorder find the
    // recording side, at index 1, instead of taking the first.
    speakers.selectorType.reset();
    speakers.sources = {SimLine{"Wave", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2, true, {}}};

    SimDestination rec;
    rec.name = "Recording Control";
    rec.selectorType = selectorType;
    // The channels differ, 100 and 200, so a test can tell which one is read as the line's volume.
    rec.sources = {SimLine{"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 2, true, {100, 200}},
                   SimLine{"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, true, {}},
                   SimLine{"CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 1, true, {}}};
    return SimMixer{"Card Mixer", {speakers, rec}};
}

// Fixture with three devices: 0 has a MUX selector, 1 has no mixer and 2 has a MIXER-type
// selector. A device that a test adds itself gets index 3.
class Mixer : public sim_test::SimCapture {
protected:
    void SetUp() override {
        SimCapture::SetUp();
        sim->AddDevice({"Card", Card()});
        sim->AddDevice({"No Mixer", std::nullopt});
        sim->AddDevice({"Card 2", Card(MIXERCONTROL_CONTROLTYPE_MIXER)});
        rec = std::make_unique<WaveInRecorder>();
    }
    void TearDown() override {
        // The recorder goes before the simulation, because its destructor still closes an open
        // mixer there.
        rec.reset();
        SimCapture::TearDown();
    }
    // Read from the simulated card and not through the recorder, in item order. Index 1 is the
    // recording destination built by Card().
    std::vector<LONG> SelectorValues(UINT device) { return sim->MixerOf(device).destinations[1].selectorValues; }
    std::vector<DWORD> Volume(UINT device, size_t line) {
        return sim->MixerOf(device).destinations[1].sources[line].volume;
    }
    std::unique_ptr<WaveInRecorder> rec;
};

TEST_F(Mixer, DeviceNames) {
    auto extra = SimDevice{std::string(40, 'x'), std::nullopt};
    sim->AddDevice(extra);
    ASSERT_EQ(rec->DeviceCount(), 4);
    EXPECT_EQ(rec->DeviceName(0), "Card");  // no trailing NULs
    EXPECT_EQ(rec->DeviceName(0).size(), 4u);
    // The device name field of the Windows API holds 32 characters with the closing NUL, so 31 of
    // the 40 remain.
    EXPECT_EQ(rec->DeviceName(3), std::string(31, 'x'));
    EXPECT_EQ(rec->DeviceName(4), "");
}

TEST_F(Mixer, NothingBeforeADeviceIsSelected) {
    EXPECT_EQ(rec->SelectedDevice(), -1);
    EXPECT_EQ(rec->MixerLineCount(), 0);
    EXPECT_EQ(rec->MixerLineName(0), "");
    EXPECT_FALSE(rec->SelectMixerLine(0));
    EXPECT_EQ(rec->MixerLineVolume(), 0);
    rec->MixerLineVolume(5);  // no mixer: nothing to write, nothing breaks
    // rfind from position 0 tests for a prefix. An empty log is checked first because back() needs
    // an entry.
    EXPECT_TRUE(sim->Log().empty() || sim->Log().back().rfind("mixerSet", 0) != 0);
}

TEST_F(Mixer, SelectDeviceRules) {
    ASSERT_TRUE(rec->SelectDevice(0));
    EXPECT_EQ(rec->SelectedDevice(), 0);
    // With the log cleared, an empty log afterwards proves that a refused index neither closed nor
    // opened a mixer.
    sim->ClearLog();
    // Out of range: nothing changes, the mixer stays open.
    EXPECT_FALSE(rec->SelectDevice(rec->DeviceCount()));
    EXPECT_FALSE(rec->SelectDevice(-1));
    EXPECT_TRUE(sim->Log().empty());
    EXPECT_EQ(rec->SelectedDevice(), 0);
    EXPECT_EQ(rec->MixerLineCount(), 3);
    // A device without a mixer: the old mixer is closed first and nothing is selected.
    sim->ClearLog();
    EXPECT_FALSE(rec->SelectDevice(1));
    EXPECT_THAT(sim->Log(), ElementsAre("mixerClose", "mixerOpen 1"));
    EXPECT_EQ(rec->SelectedDevice(), -1);
    EXPECT_EQ(rec->MixerLineCount(), 0);
    // Opens a mixer again after the failed selection, so that the destruction below has one to
    // close.
    ASSERT_TRUE(rec->SelectDevice(2));
    rec.reset();
    EXPECT_EQ(sim->Log().back(), "mixerClose");  // destruction closes the mixer
}

TEST_F(Mixer, LinesOfTheRecordingDestination) {
    ASSERT_TRUE(rec->SelectDevice(0));
    // Three, without the "Wave" line of the playback destination.
    ASSERT_EQ(rec->MixerLineCount(), 3);
    EXPECT_EQ(rec->MixerLineName(0), "Microphone");
    EXPECT_EQ(rec->MixerLineName(1), "Line In");
    EXPECT_EQ(rec->MixerLineName(2), "CD Audio");
    EXPECT_EQ(rec->MixerLineType(1), static_cast<int32_t>(MIXERLINE_COMPONENTTYPE_SRC_LINE));
}

struct SelectorCase {
    const char* name;
    UINT device;  // 0: MUX selector, 2: MIXER-type selector
};

class Selector : public Mixer, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(Selector, ItemsRunInReverseLineOrder) {
    const UINT dev = GetParam().device;
    ASSERT_TRUE(rec->SelectDevice(static_cast<int32_t>(dev)));
    // No item on: the last line.
    EXPECT_THAT(SelectorValues(dev), ElementsAre(0, 0, 0));
    EXPECT_EQ(rec->SelectedMixerLine(), 2);

    ASSERT_TRUE(rec->SelectMixerLine(0));
    EXPECT_THAT(SelectorValues(dev), ElementsAre(0, 0, 1));
    EXPECT_EQ(rec->SelectedMixerLine(), 0);
    // An index of -1 asks for the type of the line selected now.
    EXPECT_EQ(rec->MixerLineType(-1), static_cast<int32_t>(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE));

    ASSERT_TRUE(rec->SelectMixerLine(2));
    // Item 2 is off again. A MIXER-type selector could keep several items on, so the recorder has
    // to write the whole set and not just the new item.
    EXPECT_THAT(SelectorValues(dev), ElementsAre(1, 0, 0));
    EXPECT_EQ(rec->SelectedMixerLine(), 2);
    EXPECT_EQ(rec->MixerLineType(-1), static_cast<int32_t>(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC));
}

INSTANTIATE_TEST_SUITE_P(Types, Selector,
                         ::testing::Values(SelectorCase{"Mux", 0}, SelectorCase{"MixerType", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mixer, VolumeFollowsTheSelectedLineOnEveryChannel) {
    ASSERT_TRUE(rec->SelectDevice(0));
    ASSERT_TRUE(rec->SelectMixerLine(0));
    // 100 and not 200: reading takes the first channel, while the write below sets both.
    EXPECT_EQ(rec->MixerLineVolume(), 100);  // the left (first) channel
    rec->MixerLineVolume(40000);
    EXPECT_THAT(Volume(0, 0), ElementsAre(40000, 40000));
    EXPECT_EQ(rec->MixerLineVolume(), 40000);

    ASSERT_TRUE(rec->SelectMixerLine(2));  // mono line
    rec->MixerLineVolume(123);
    // A single value, since the line is mono; the volume is written with the line's own channel
    // count.
    EXPECT_THAT(Volume(0, 2), ElementsAre(123));
    EXPECT_THAT(Volume(0, 0), ElementsAre(40000, 40000));
    EXPECT_THAT(Volume(0, 1), ElementsAre(0x8000, 0x8000));
}

TEST_F(Mixer, LineWithoutVolumeControlReadsZeroAndIgnoresWrites) {
    SimMixer m = Card();
    // The first index is the recording destination, the second its "Line In" source.
    m.destinations[1].sources[1].hasVolume = false;
    sim->AddDevice({"Card 3", m});
    ASSERT_TRUE(rec->SelectDevice(3));
    ASSERT_TRUE(rec->SelectMixerLine(1));
    EXPECT_EQ(rec->MixerLineVolume(), 0);
    // Cleared here because selecting the line wrote the selector through the same
    // mixerSetControlDetails call.
    sim->ClearLog();
    rec->MixerLineVolume(999);
    EXPECT_TRUE(Calls("mixerSetControlDetails").empty());
}

TEST_F(Mixer, SelectorThatCannotBeQueried) {
    ASSERT_TRUE(rec->SelectDevice(0));
    // Set after the device is selected, so the mixer opens normally and only the query for a
    // line's controls fails.
    sim->mixerFault = [](std::string_view call, DWORD) {
        return call == "mixerGetLineControls" ? MIXERR_INVALCONTROL : MMSYSERR_NOERROR;
    };
    EXPECT_FALSE(rec->SelectMixerLine(0));
    EXPECT_EQ(rec->SelectedMixerLine(), 2);  // item 0 assumed: the last line
    EXPECT_EQ(rec->MixerLineCount(), 3);     // lines are still listed
}

TEST_F(Mixer, MixerWithoutRecordingDestination) {
    SimMixer m = Card();
    // Removes the recording destination, the last one in the list, and leaves the speakers.
    m.destinations.pop_back();
    sim->AddDevice({"Playback only", m});
    // The mixer itself opens, which is enough for the device to count as selected even with no
    // line to record from.
    ASSERT_TRUE(rec->SelectDevice(3));
    EXPECT_EQ(rec->MixerLineCount(), 0);
    EXPECT_EQ(rec->MixerLineName(0), "");
    EXPECT_EQ(rec->MixerLineType(0), 0);
    EXPECT_TRUE(rec->SelectMixerLine(0));  // nothing to switch: reported as done
    EXPECT_EQ(rec->MixerLineVolume(), 0);
    sim->ClearLog();
    rec->MixerLineVolume(7);
    EXPECT_TRUE(Calls("mixerSetControlDetails").empty());
}

}  // namespace
