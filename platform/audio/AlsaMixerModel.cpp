/*
 * Turns a flat list of mixer elements into destinations, lines and controls, and records for every
 * control which element holds its value. MapElements maps the speakers first and the wave-in side
 * second, so wave-in is destination 1, or 0 when the speakers were left out. Each pass builds its
 * destination locally, takes the current destination count as its future index, files the bindings
 * under that index and appends the destination last. The binding keys therefore hold only while
 * lines, controls and destinations are appended in exactly the order in which they were numbered.
 */
#include "platform/audio/AlsaMixerModel.h"

#include <algorithm>
#include <cctype>

#include "platform/CodePage.h"

namespace kelm::platform::alsamixer {
namespace {

struct KnownSource {
    const char* element;
    DWORD type;
};

// The elements that are sources of both destinations, in the order their lines take.
constexpr KnownSource kSources[] = {
    {"PCM", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},      {"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
    {"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},   {"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
    {"Aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
};

// The result points into the caller's vector, so it is good only while that vector is unchanged.
// Of elements with the same name the first wins.
const ElementInfo* Find(const std::vector<ElementInfo>& elements, const std::string& name)
{
    for (const ElementInfo& element : elements)
        if (element.name == name) return &element;
    return nullptr;
}

// Null is accepted and counts as no playback, so a result of Find can be passed on unchecked;
// HasCapture does likewise.
bool HasPlayback(const ElementInfo* e) { return e && (e->playbackVolume || e->playbackSwitch); }
bool HasCapture(const ElementInfo* e) { return e && (e->captureVolume || e->captureSwitch); }

// The source type an item of a capture-source list stands for, by its name.
DWORD TypeOfItem(const std::string& item)
{
    std::string lower = item;
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // the bytes of a non-ASCII UTF-8 name can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    // The first word found decides, so the order matters: "Microphone" also contains "phone" and
    // would become a telephone if that test came before "mic".
    if (has("mic")) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    if (has("line")) return MIXERLINE_COMPONENTTYPE_SRC_LINE;
    if (has("cd")) return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    if (has("aux")) return MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY;
    if (has("phone")) return MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE;
    if (has("mix")) return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;  // what is played, recorded
    // An item such as "Video" ends here; MapWaveIn still gives it a line, of the undefined type.
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

class Builder {
public:
    explicit Builder(Mapping& mapping) : m_mapping(mapping) {}

    // Adds a control to `line`, which is (destination, source) of the model to be.
    void Add(MixerLineModel& line, size_t destination, size_t source, DWORD type, bool uniform, Binding binding)
    {
        MixerControlModel control = MakeMixerControl(type);
        control.uniform = uniform;
        // The key must be taken before the push below, while controls.size() is still the index
        // the new control is about to get.
        m_mapping.bindings[{destination, source, line.controls.size()}] = std::move(binding);
        line.controls.push_back(std::move(control));
    }

    void PlaybackSide(MixerLineModel& line, size_t destination, size_t source, const ElementInfo& e)
    {
        Side(line, destination, source, e, e.playbackChannels, e.playbackVolume, e.playbackSwitch, e.playbackSwitchJoined,
             Binding::Kind::PlaybackVolume, Binding::Kind::PlaybackSwitch);
    }

    void CaptureSide(MixerLineModel& line, size_t destination, size_t source, const ElementInfo& e)
    {
        Side(line, destination, source, e, e.captureChannels, e.captureVolume, e.captureSwitch, e.captureSwitchJoined,
             Binding::Kind::CaptureVolume, Binding::Kind::CaptureSwitch);
    }

private:
    // A volume and a mute for what one side of an element has.
    void Side(MixerLineModel& line, size_t destination, size_t source, const ElementInfo& e, unsigned channels,
              bool volume, bool mute, bool muteJoined, Binding::Kind volumeKind, Binding::Kind muteKind)
    {
        // The volume goes first, so a mute is control 1 beside a volume and control 0 alone. For a
        // stereo element with a joined switch the volume is per channel, but the mute is uniform.
        if (volume) Add(line, destination, source, MIXERCONTROL_CONTROLTYPE_VOLUME, channels <= 1, {volumeKind, e.name, {}});
        if (mute)
            Add(line, destination, source, MIXERCONTROL_CONTROLTYPE_MUTE, channels <= 1 || muteJoined, {muteKind, e.name, {}});
    }

    Mapping& m_mapping;
};

MixerLineModel Line(DWORD type, const std::string& utf8Name, unsigned channels)
{
    MixerLineModel line;
    line.componentType = type;
    line.name = Utf8ToCp932(utf8Name);
    // A line has at least one channel, even if the element reports 0.
    line.channels = std::max(channels, 1u);
    return line;
}

void MapSpeakers(const std::vector<ElementInfo>& elements, Mapping& mapping)
{
    Builder builder(mapping);
    const size_t destination = mapping.model.destinations.size();
    const ElementInfo* master = Find(elements, "Master");
    // A "Master" without a playback side counts as absent, so the line falls back to the name
    // "Speakers" and two channels.
    if (!HasPlayback(master)) master = nullptr;
    MixerDestinationModel speakers;
    speakers.line = Line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, master ? master->name : "Speakers",
                         master ? master->playbackChannels : 2);
    if (master) builder.PlaybackSide(speakers.line, destination, MixerControlRef::kDestinationLine, *master);
    for (const KnownSource& known : kSources) {
        const ElementInfo* element = Find(elements, known.element);
        // Without "PCM" (the mixers of sound servers) "Master" is what the wave out plays at.
        if (!HasPlayback(element) && known.type == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) element = master;
        // Where "Master" stands in for "PCM", its controls appear twice, on the destination line
        // and on this source. Both bindings name the same element, so a change through one shows
        // in the other.
        if (!HasPlayback(element)) continue;
        MixerLineModel source = Line(known.type, element->name, element->playbackChannels);
        // The source is not yet in the list, so the list's size is its index to be. Skipped
        // elements leave no gap: with only "PCM" and "Mic" present, "Mic" is source 1.
        builder.PlaybackSide(source, destination, speakers.sources.size(), *element);
        speakers.sources.push_back(std::move(source));
    }
    // When both are empty no binding was filed either, so leaving the destination out strands no
    // keys.
    if (!speakers.line.controls.empty() || !speakers.sources.empty())
        mapping.model.destinations.push_back(std::move(speakers));
}

void MapWaveIn(const std::vector<ElementInfo>& elements, Mapping& mapping)
{
    Builder builder(mapping);
    const size_t destination = mapping.model.destinations.size();
    const ElementInfo* capture = Find(elements, "Capture");
    if (!HasCapture(capture)) capture = nullptr;
    MixerDestinationModel waveIn;
    waveIn.line = Line(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, capture ? capture->name : "Capture",
                       capture ? capture->captureChannels : 2);
    if (capture) builder.CaptureSide(waveIn.line, destination, MixerControlRef::kDestinationLine, *capture);

    // Runs parallel to waveIn.sources; addSource appends to both, and the switch loop below relies
    // on equal indexes.
    std::vector<const ElementInfo*> sourceElements;  // the element behind each source, or null
    const auto addSource = [&](DWORD type, const ElementInfo* element, const std::string& name) {
        MixerLineModel source = Line(type, name, element ? element->captureChannels : 1);
        // A null element gives a bare line with one channel, no controls and no bindings.
        if (element) builder.CaptureSide(source, destination, waveIn.sources.size(), *element);
        waveIn.sources.push_back(std::move(source));
        sourceElements.push_back(element);
    };
    for (const KnownSource& known : kSources) {
        const ElementInfo* element = Find(elements, known.element);
        if (HasCapture(element)) addSource(known.type, element, element->name);
    }
    // A card whose inputs have no controls of their own records through "Capture" alone.
    if (waveIn.sources.empty() && capture) addSource(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, capture, capture->name);

    const ElementInfo* selector = Find(elements, "Capture Source");
    // "Input Source" is tried when "Capture Source" is missing and also when it exists without
    // items.
    if (!selector || selector->enumItems.empty()) selector = Find(elements, "Input Source");
    MixerControlModel* list = nullptr;
    if (selector && !selector->enumItems.empty()) {
        std::vector<size_t> items;
        for (const std::string& item : selector->enumItems) {
            const DWORD type = TypeOfItem(item);
            // Each item claims the first source of its type that no earlier item took, so no two
            // items share a line. With sources Line (0) and Mic (1), the items "Mic", "Front Mic",
            // "Line" give 1, then a new source 2 because 1 is taken, then 0.
            size_t index = 0;
            while (index < waveIn.sources.size() &&
                   (waveIn.sources[index].componentType != type ||
                    std::find(items.begin(), items.end(), index) != items.end()))
                ++index;
            if (index == waveIn.sources.size()) addSource(type, nullptr, item);  // an input without controls
            items.push_back(index);
        }
        builder.Add(waveIn.line, destination, MixerControlRef::kDestinationLine, MIXERCONTROL_CONTROLTYPE_MUX, true,
                    {Binding::Kind::Enum, selector->name, {}});
        list = &waveIn.line.controls.back();
        // Position in this list is the item's number in the ALSA element, so the order of
        // enumItems must be kept.
        list->itemSources = std::move(items);
    } else {
        std::vector<size_t> items;
        Binding binding{Binding::Kind::CaptureSwitches, "", {}};
        for (size_t index = 0; index < waveIn.sources.size(); ++index) {
            // Sources without a capture switch are passed over, so item numbers and source indexes
            // can differ: if Line (0) has no switch and Mic (1) has one, item 0 is source 1. The
            // two item lists grow together and must stay in step.
            if (!sourceElements[index] || !sourceElements[index]->captureSwitch) continue;
            items.push_back(index);
            binding.items.push_back(sourceElements[index]->name);
        }
        if (!items.empty()) {
            builder.Add(waveIn.line, destination, MixerControlRef::kDestinationLine, MIXERCONTROL_CONTROLTYPE_MIXER,
                        true, std::move(binding));
            list = &waveIn.line.controls.back();
            list->itemSources = std::move(items);
        }
    }
    if (!waveIn.line.controls.empty() || !waveIn.sources.empty()) mapping.model.destinations.push_back(std::move(waveIn));
}

}  // namespace

Mapping MapElements(const std::string& deviceName, const std::vector<ElementInfo>& elements)
{
    Mapping mapping;
    mapping.model.name = Utf8ToCp932(deviceName);
    MapSpeakers(elements, mapping);
    MapWaveIn(elements, mapping);
    return mapping;
}

}  // namespace kelm::platform::alsamixer
