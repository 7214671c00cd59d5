// The mixer calls on the test mixer's tables (values per channel and per item, list texts,
// the codes of bad calls, names in CP932), the choice of backend, and the rules that turn
// ALSA's elements of a few kinds of card into lines and controls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/audio/AlsaMixerModel.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/MixerBackend.h"
#include "platform/audio/TestMixer.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::platform::MixerCall;
using kelm::platform::MakeMixerControl;
using kelm::platform::MixerControlRef;
using kelm::platform::MixerLineModel;
using kelm::platform::TestMixer;

// Tests the mixer at three levels: the mixer calls against a card held in memory, the making of a
// backend from its name, and the pure mapping from lists of ALSA elements to a model of lines. In
// the first, a test goes the way a caller does, from a line to its id, from there to a control id,
// and then to the control's values, and compares them with what the backend holds. The backend
// addresses a control as {destination, source, control}, with kDest in the source place for the
// destination line itself. The backend belongs to the whole process, so tests take theirs away at
// the end.
constexpr size_t kDest = MixerControlRef::kDestinationLine;

// A card: stereo speakers (volume, mute) with a mono microphone source; a recording side
// whose MIXER chooses among line, microphone and CD. The line's name is Japanese (CP932).
TestMixer::Device Card()
{
    TestMixer::Device card;
    card.model.name = "Card";
    const std::string japanese = kelm::platform::Utf8ToCp932("ライン入力の録音レベル");  // 11 characters
    // Each destination is a line followed by its sources. The list {0, 1, 2} of the recording line
    // holds indexes into that destination's own sources, so their order here decides what each
    // item selects.
    card.model.destinations = {
        {MixerLineModel{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Speakers",
                        {MakeMixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME), MakeMixerControl(MIXERCONTROL_CONTROLTYPE_MUTE)}},
         {MixerLineModel{MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, "Mic", {MakeMixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME)}}}},
        {MixerLineModel{MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, "Rec", {MakeMixerControl(MIXERCONTROL_CONTROLTYPE_MIXER, {0, 1, 2})}},
         {MixerLineModel{MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, japanese, {}},
          MixerLineModel{MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, "Mic", {}},
          MixerLineModel{MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 2, "CD", {}}}},
    };
    // The two channels differ so that a read of one value shows which channel it came from.
    card.values[{0, kDest, 0}] = {100, 200};
    // One value per list item: line off, microphone and CD on. Two selections are valid for a
    // MIXER but not for a MUX.
    card.values[{1, kDest, 0}] = {0, 1, 1};
    return card;
}

// Installs a one-card backend and opens it before each test. m_mixer stays reachable so that tests
// can look at the stored values directly, past the calls under test.
class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_mixer = std::make_shared<TestMixer>(std::vector<TestMixer::Device>{Card()});
        kelm::platform::SetMixerBackend(m_mixer);
        ASSERT_EQ(mixerOpen(&m_handle, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    }
    void TearDown() override
    {
        // The handle is null when opening failed or when a test has closed it itself and cleared
        // the member.
        if (m_handle) mixerClose(m_handle);
        kelm::platform::SetMixerBackend(nullptr);
    }
    // The mixer calls take a handle or a device id in the same parameter, and the MIXER_OBJECTF
    // flag says which; this form goes with MIXER_OBJECTF_HMIXER.
    HMIXEROBJ Object() const { return reinterpret_cast<HMIXEROBJ>(m_handle); }

    // Fills in every selector at once, and the flag decides which of them the call reads. Without
    // a result pointer a failure fails the test; with one the code is handed to the caller, who
    // expects an error.
    MIXERLINEA Line(DWORD flags, DWORD destination, DWORD source = 0, DWORD id = 0, MMRESULT* result = nullptr)
    {
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwDestination = destination;
        line.dwSource = source;
        line.dwLineID = id;
        const MMRESULT got = mixerGetLineInfoA(Object(), &line, MIXER_OBJECTF_HMIXER | flags);
        if (result) *result = got;
        else EXPECT_EQ(got, MMSYSERR_NOERROR);
        return line;
    }
    // Asks for a single control by type, so there is room for just one record. The code is
    // returned unchecked because some callers expect the type to be absent.
    MMRESULT ControlOf(DWORD lineId, DWORD type, MIXERCONTROLA& control)
    {
        MIXERLINECONTROLSA controls{};
        controls.cbStruct = sizeof controls;
        controls.dwLineID = lineId;
        controls.dwControlType = type;
        controls.cControls = 1;
        controls.cbmxctrl = sizeof control;
        controls.pamxctrl = &control;
        return mixerGetLineControlsA(Object(), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE);
    }
    // The records must have room for channels times items entries, with 0 items counting as one: 2
    // channels and 0 items need two, 1 channel and 3 items need three. The pointer is stored, not
    // the contents, so the records must live as long as the details are used.
    static MIXERCONTROLDETAILS Details(DWORD id, DWORD channels, DWORD items, void* records, DWORD recordSize)
    {
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = id;
        details.cChannels = channels;
        details.cMultipleItems = items;
        details.cbDetails = recordSize;
        details.paDetails = records;
        return details;
    }

    std::shared_ptr<TestMixer> m_mixer;
    HMIXER m_handle = nullptr;
};

// One value given for a stereo line goes to both channels and is read back from the first;
// two values are taken per channel.
TEST_F(MixerTest, OneValueIsEveryChannelsAndReadsTheFirst)
{
    const MIXERLINEA speakers = Line(MIXER_GETLINEINFOF_DESTINATION, 0);
    EXPECT_EQ(speakers.cChannels, 2u);
    MIXERCONTROLA volume{};
    ASSERT_EQ(ControlOf(speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume.Bounds.dwMaximum, 65535u);

    DWORD pair[2] = {};
    MIXERCONTROLDETAILS details = Details(volume.dwControlID, 2, 0, pair, sizeof(DWORD));
    ASSERT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(pair[0], 100u);
    EXPECT_EQ(pair[1], 200u);
    DWORD one = 0;
    details = Details(volume.dwControlID, 1, 0, &one, sizeof(DWORD));
    ASSERT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(one, 100u);

    // The details still point at this variable, so changing it is enough to send a new value with
    // the same structure.
    one = 40000;
    ASSERT_EQ(mixerSetControlDetails(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    EXPECT_EQ(m_mixer->Values(0, {0, kDest, 0}), (std::vector<DWORD>{40000, 40000}));
    // One above the maximum of 65535 checked earlier. The refused call must leave the 40000 in
    // both channels untouched.
    one = 65536;
    EXPECT_EQ(mixerSetControlDetails(Object(), &details, MIXER_OBJECTF_HMIXER), MIXERR_INVALVALUE);
    EXPECT_EQ(m_mixer->Values(0, {0, kDest, 0}), (std::vector<DWORD>{40000, 40000}));

    // The mute is uniform: one value only.
    MIXERCONTROLA mute{};
    ASSERT_EQ(ControlOf(speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, mute), MMSYSERR_NOERROR);
    EXPECT_TRUE(mute.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM);
    // The line has two channels, yet asking for two values is refused because the control is
    // uniform.
    details = Details(mute.dwControlID, 2, 0, pair, sizeof(DWORD));
    EXPECT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);
}

// The list texts of a MIXER name each item's line: its id leads back to the line of that
// type. Its values are one per item; a MUX takes exactly one selection.
TEST_F(MixerTest, ListItemsNameTheirLines)
{
    const MIXERLINEA recording = Line(MIXER_GETLINEINFOF_DESTINATION, 1);
    EXPECT_EQ(recording.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    EXPECT_EQ(recording.cConnections, 3u);
    MIXERCONTROLA list{};
    // The lookup goes by the exact type: a MIXER list is not found when a MUX is asked for.
    ASSERT_EQ(ControlOf(recording.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, list), MIXERR_INVALCONTROL);
    ASSERT_EQ(ControlOf(recording.dwLineID, MIXERCONTROL_CONTROLTYPE_MIXER, list), MMSYSERR_NOERROR);
    ASSERT_EQ(list.cMultipleItems, 3u);

    MIXERCONTROLDETAILS_LISTTEXTA texts[3] = {};
    MIXERCONTROLDETAILS details = Details(list.dwControlID, 1, 3, texts, sizeof texts[0]);
    ASSERT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT),
              MMSYSERR_NOERROR);
    const DWORD types[] = {MIXERLINE_COMPONENTTYPE_SRC_LINE, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
                           MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC};
    for (int item = 0; item < 3; ++item) {
        SCOPED_TRACE(item);
        // The id taken from the list text is looked up as a line id; the line found must be the
        // source with the item's own index under destination 1.
        const MIXERLINEA line = Line(MIXER_GETLINEINFOF_LINEID, 0, 0, texts[item].dwParam1);
        EXPECT_EQ(line.dwComponentType, types[item]);
        EXPECT_EQ(texts[item].dwParam2, types[item]);
        EXPECT_EQ(line.dwDestination, 1u);
        EXPECT_EQ(line.dwSource, DWORD(item));
        EXPECT_TRUE(line.fdwLine & MIXERLINE_LINEF_SOURCE);
    }
    LONG values[3] = {};
    details = Details(list.dwControlID, 1, 3, values, sizeof values[0]);
    ASSERT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    // The card starts with {0, 1, 1}, so the two selected items add up to 2.
    EXPECT_EQ(values[1] + values[2], 2);
    // A list has to be read whole: room for two of its three items is refused.
    details.cMultipleItems = 2;
    EXPECT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);

    // The same items as a MUX: exactly one may be selected.
    TestMixer::Device card = Card();
    card.model.destinations[1].line.controls[0].type = MIXERCONTROL_CONTROLTYPE_MUX;
    // The stored {0, 1, 1} selects two items, which a MUX does not allow. Without it the test
    // mixer starts from its own default, checked below.
    card.values.clear();
    auto mux = std::make_shared<TestMixer>(std::vector<TestMixer::Device>{card});
    EXPECT_EQ(mux->Values(0, {1, kDest, 0}), (std::vector<DWORD>{1, 0, 0})) << "the first item starts selected";
    kelm::platform::SetMixerBackend(mux);
    HMIXER handle = nullptr;
    ASSERT_EQ(mixerOpen(&handle, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    // The sums are 0, 2 and 1, so the first two writes are refused and the last is taken. The
    // final check thus also shows that no refused write was stored.
    const LONG cases[][3] = {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}};
    for (const auto& c : cases) {
        LONG set[3] = {c[0], c[1], c[2]};
        // The control id found on the first card is used again here, since the second card differs
        // only in this control's type and in its values.
        MIXERCONTROLDETAILS write = Details(list.dwControlID, 1, 3, set, sizeof set[0]);
        const MMRESULT expected = c[0] + c[1] + c[2] == 1 ? MMSYSERR_NOERROR : MIXERR_INVALVALUE;
        EXPECT_EQ(mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(handle), &write, MIXER_OBJECTF_HMIXER), expected);
    }
    EXPECT_EQ(mux->Values(0, {1, kDest, 0}), (std::vector<DWORD>{0, 0, 1}));
    mixerClose(handle);
}

// Names are CP932 cut at a character boundary: never half a double-byte character.
TEST_F(MixerTest, NamesAreCutAtCharacterBoundaries)
{
    const MIXERLINEA line = Line(MIXER_GETLINEINFOF_SOURCE, 1, 0);
    const std::string full = kelm::platform::Utf8ToCp932("ライン入力の録音レベル");
    EXPECT_EQ(std::string(line.szName), full);
    // Every character here takes two bytes, 22 in all. The short name has room for 15 bytes and a
    // terminator, so seven whole characters, 14 bytes, remain.
    EXPECT_EQ(std::string(line.szShortName), full.substr(0, 14)) << "15 bytes would split the eighth character";
    MIXERCAPSA caps{};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), "Card");
    EXPECT_EQ(caps.cDestinations, 2u);
    EXPECT_EQ(std::string(line.Target.szPname), "Card");
}

TEST_F(MixerTest, BadCallsGiveTheirCodes)
{
    MMRESULT result = 0;
    Line(MIXER_GETLINEINFOF_DESTINATION, 2, 0, 0, &result);
    EXPECT_EQ(result, MIXERR_INVALLINE) << "a destination past the last";
    Line(MIXER_GETLINEINFOF_SOURCE, 0, 1, 0, &result);
    EXPECT_EQ(result, MIXERR_INVALLINE) << "a source past the last";
    Line(MIXER_GETLINEINFOF_LINEID, 0, 0, 7 << 16, &result);
    EXPECT_EQ(result, MIXERR_INVALLINE) << "an unknown line id";
    MIXERLINEA byType{};
    byType.cbStruct = sizeof byType;
    // A search by component type looks through all destinations; the CD line exists only under
    // destination 1, although the structure names none.
    byType.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    ASSERT_EQ(mixerGetLineInfoA(Object(), &byType, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_NOERROR);
    EXPECT_EQ(byType.dwDestination, 1u);
    byType.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
    EXPECT_EQ(mixerGetLineInfoA(Object(), &byType, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE), MIXERR_INVALLINE);

    MIXERCONTROLA control{};
    // The microphone under the speakers has a volume but no mute.
    EXPECT_EQ(ControlOf(Line(MIXER_GETLINEINFOF_SOURCE, 0, 0).dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, control),
              MIXERR_INVALCONTROL);
    DWORD value = 0;
    MIXERCONTROLDETAILS details = Details(99, 1, 0, &value, sizeof value);
    EXPECT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER), MIXERR_INVALCONTROL);
    details.dwControlID = 0;
    // The object passed is a handle while the flag announces a device id.
    EXPECT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_MIXER), MMSYSERR_INVALFLAG) << "not a handle";
    details.cbDetails = 2;
    EXPECT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALPARAM);

    m_mixer->FailCall(MixerCall::SetControlDetails, 1, MMSYSERR_NOMEM);
    // The record size has to be valid again, or the call would fail for its arguments and not with
    // the injected code.
    details.cbDetails = sizeof value;
    EXPECT_EQ(mixerSetControlDetails(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_NOMEM);
    EXPECT_EQ(mixerSetControlDetails(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR) << "once";

    HMIXER other = nullptr;
    EXPECT_EQ(mixerOpen(&other, 1, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_BADDEVICEID);
    // The 1 stands in the callback parameter; a value other than 0 there is refused even with a
    // valid device id.
    EXPECT_EQ(mixerOpen(&other, 0, 1, 0, MIXER_OBJECTF_MIXER), MMSYSERR_INVALFLAG) << "callbacks are not offered";
    MIXERCAPSA caps{};
    EXPECT_EQ(mixerGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    ASSERT_EQ(mixerClose(m_handle), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(m_handle), MMSYSERR_INVALHANDLE);
    // Object() still gives the old handle value here, so this is a call with a closed handle. The
    // member is cleared afterwards to keep TearDown from closing it again.
    EXPECT_EQ(mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALHANDLE);
    m_handle = nullptr;
}

// KELM_MIXER chooses the backend; unset, the kind KELM_AUDIO names.
TEST(MixerBackendTest, ChoiceFollowsKelmMixerThenKelmAudio)
{
    // The mixer name is passed straight to MakeMixerBackend, and only KELM_AUDIO is set in the
    // environment, with null leaving it unset. A null trace means that no message is checked.
    struct Case {
        const char* mixer;
        const char* audio;
        UINT devices;
        const char* trace;
    };
    // {"null", "test"} shows that a mixer name wins over KELM_AUDIO, and the two rows with an
    // empty name show the fallback to it. An unknown name leaves no device and is traced.
    const Case cases[] = {
        {"test", nullptr, 1, nullptr}, {"null", "test", 0, nullptr},       {"", "test", 1, nullptr},
        {"", "null", 0, nullptr},      {"bogus", nullptr, 0, "@KELM_MIXER=bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mixer) + " / " + (c.audio ? c.audio : "(unset)"));
        kelm::testing::ScopedEnvironment audio("KELM_AUDIO", c.audio);
        // The capture has to exist before the backend is made, since the message about an unknown
        // name is expected from that step.
        kelm::platform::TraceCapture trace;
        kelm::platform::SetMixerBackend(kelm::platform::MakeMixerBackend(c.mixer));
        EXPECT_EQ(mixerGetNumDevs(), c.devices);
        if (c.trace) {
            EXPECT_TRUE(trace.Contains(c.trace));
        }
        HMIXER mixer = nullptr;
        // Opening device 0 must agree with the device count: with no devices even id 0 is a bad
        // one.
        EXPECT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), c.devices ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID);
        if (mixer) mixerClose(mixer);
    }
    kelm::platform::SetMixerBackend(nullptr);
}

// ---------------------------------------------------------------------------------------------
// ALSA's elements as lines

using kelm::platform::alsamixer::Binding;
using kelm::platform::alsamixer::ElementInfo;
using kelm::platform::alsamixer::MapElements;

ElementInfo Named(const char* name)
{
    ElementInfo e;
    e.name = name;
    return e;
}

// An element with a playback volume and switch. A joined switch acts on all channels together and
// becomes a mute with one value; otherwise the mute has one per channel.
ElementInfo Playback(const char* name, unsigned channels, bool joined = true)
{
    ElementInfo e = Named(name);
    e.playbackChannels = channels;
    e.playbackVolume = e.playbackSwitch = true;
    e.playbackSwitchJoined = joined;
    return e;
}

// Works on a copy and adds a capture side to whatever the element already has, so one element can
// end up on both the playback and the recording side.
ElementInfo WithCapture(ElementInfo e, unsigned channels, bool volume)
{
    e.captureChannels = channels;
    e.captureVolume = volume;
    e.captureSwitch = true;
    e.captureSwitchJoined = true;
    return e;
}

// A line as text: component type, then the control types with their value counts.
std::string Describe(const kelm::platform::MixerModel& model, size_t destination, size_t source)
{
    const MixerLineModel& line = kelm::platform::MixerLineOf(model, {destination, source, 0});
    std::string text = std::to_string(line.componentType) + ":";
    for (size_t c = 0; c < line.controls.size(); ++c) {
        // V is a volume, M a mute, X a MUX; any other type is written as L, which in these cases
        // is the MIXER list. "4: V2 M1" is a line of type 4 with a volume of two values and a mute
        // of one.
        const DWORD type = line.controls[c].type;
        text += type == MIXERCONTROL_CONTROLTYPE_VOLUME ? " V" : type == MIXERCONTROL_CONTROLTYPE_MUTE ? " M"
                : type == MIXERCONTROL_CONTROLTYPE_MUX                                                  ? " X"
                                                                                                        : " L";
        text += std::to_string(kelm::platform::MixerValueCount(model, {destination, source, c}));
    }
    return text;
}

// Each destination is followed by its sources, indented by two blanks; the expected texts below
// contain those blanks.
std::vector<std::string> DescribeAll(const kelm::platform::MixerModel& model)
{
    std::vector<std::string> lines;
    for (size_t d = 0; d < model.destinations.size(); ++d) {
        lines.push_back(Describe(model, d, kDest));
        for (size_t s = 0; s < model.destinations[d].sources.size(); ++s) lines.push_back("  " + Describe(model, d, s));
    }
    return lines;
}

TEST(AlsaMixerModelTest, ElementsOfEachKindOfCardBecomeLines)
{
    struct Case {
        const char* name;
        std::vector<ElementInfo> elements;
        std::vector<std::string> lines;
        std::vector<size_t> listItems;  // the sources the wave-in line's list selects
    };
    ElementInfo captureSource;
    captureSource.name = "Capture Source";
    captureSource.enumItems = {"Mic", "CD", "Line", "Mix", "Mix Mono"};
    ElementInfo inputSource;
    inputSource.name = "Input Source";
    inputSource.enumItems = {"Front Mic", "Line"};
    // Type 4 is the speakers and 7 the wave-in destination; sources are 4098 line, 4099
    // microphone, 4101 CD and 4104 wave out. An enumerated capture source becomes a MUX whose
    // sources follow the order of its items: AC97's Mic, CD, Line, Mix, Mix Mono give 4099, 4101,
    // 4098, 4104, 4104. Without such an element the list is a MIXER over the inputs that have
    // capture switches.
    const Case cases[] = {
        // A sound server's mixer: one playback and one capture element.
        {"PulseAudio",
         {Playback("Master", 2), WithCapture(Named("Capture"), 2, true)},
         {"4: V2 M1", "  4104: V2 M1", "7: V2 M1 L1", "  4099: V2 M1"},
         {0}},
        // An AC'97 card: sources with playback sides, a capture source list; "Capture" is the
        // microphone's recording volume, the other inputs have none.
        {"AC97",
         {Playback("Master", 2), Playback("PCM", 2), Playback("Line", 2), Playback("Mic", 1), Playback("CD", 2),
          WithCapture(Named("Capture"), 2, true), captureSource},
         {"4: V2 M1", "  4104: V2 M1", "  4098: V2 M1", "  4099: V1 M1", "  4101: V2 M1", "7: V2 M1 X5",
          "  4099: V2 M1", "  4101:", "  4098:", "  4104:", "  4104:"},
         {0, 1, 2, 3, 4}},
        // A card whose inputs record through their own switches.
        {"capture switches",
         {Playback("Master", 2), WithCapture(Playback("Mic", 1), 1, true), WithCapture(Named("Line"), 2, false)},
         {"4: V2 M1", "  4104: V2 M1", "  4099: V1 M1", "7: L2", "  4098: M1", "  4099: V1 M1"},
         {0, 1}},
        // A mute per channel when the switches are not joined; "Input Source" as the list.
        {"HDA",
         {Playback("Master", 2, false), WithCapture(Named("Capture"), 2, true), inputSource},
         {"4: V2 M2", "  4104: V2 M2", "7: V2 M1 X2", "  4099: V2 M1", "  4098:"},
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapping = MapElements(c.name, c.elements);
        EXPECT_EQ(DescribeAll(mapping.model), c.lines);
        ASSERT_EQ(mapping.model.destinations.size(), 2u);
        const auto& waveIn = mapping.model.destinations[1].line;
        // back() on an empty list is undefined, so this check must end the test first. The
        // selection list is expected as the last control of the wave-in line, behind any volume
        // and mute.
        ASSERT_FALSE(waveIn.controls.empty());
        EXPECT_EQ(waveIn.controls.back().itemSources, c.listItems);
        // A binding reaches its card either through a single element or, for a list, through the
        // names of its items; one of the two has to be filled.
        for (const auto& [ref, binding] : mapping.bindings) {
            EXPECT_FALSE(binding.element.empty() && binding.items.empty()) << "every control is bound";
        }
    }
    // "Master" stands for the wave out, and "Capture" for the microphone, on the same element.
    const auto pulse = MapElements("PulseAudio", {Playback("Master", 2), WithCapture(Named("Capture"), 2, true)});
    EXPECT_EQ(pulse.bindings.at({0, 0, 0}).element, "Master");
    EXPECT_EQ(pulse.bindings.at({0, 0, 0}).kind, Binding::Kind::PlaybackVolume);
    // Control 1 of the microphone source is its mute, which works through the capture switch.
    EXPECT_EQ(pulse.bindings.at({1, 0, 1}).kind, Binding::Kind::CaptureSwitch);
    // The wave-in line has volume, mute and list in that order, so the list is control 2. Its one
    // item names the element whose switch it stands for.
    EXPECT_EQ(pulse.bindings.at({1, kDest, 2}).items, std::vector<std::string>{"Capture"});
}

TEST(AlsaMixerModelTest, NamesBecomeCp932)
{
    const auto mapping = MapElements("サウンドカード", {Playback("Master", 2)});
    EXPECT_EQ(mapping.model.name, kelm::platform::Utf8ToCp932("サウンドカード"));
    // The speakers remain as the only destination, so code that uses the model cannot count on
    // finding a destination 1.
    EXPECT_EQ(mapping.model.destinations.size(), 1u) << "no recording side without capture elements";
}

}  // namespace
