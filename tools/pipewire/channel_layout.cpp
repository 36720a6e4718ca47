/*
 * Chooses the channels for a device and writes the matching filter graph as PipeWire configuration
 * text. channelLayoutFor decides whether the device's own positions are kept or the default front
 * pair is used; filterGraphText turns the result into nodes, ports and audio settings.
 * layoutInConfiguration reads the positions back out of such text and puts them through
 * channelLayoutFor again, so text changed by hand is held to the same rules. A change to how the
 * positions are written must be matched in its pattern.
 */
#include "tools/pipewire/channel_layout.h"

#include <algorithm>
#include <regex>

#include "tools/pipewire/export_configuration.h"

namespace {

constexpr char passThroughUri[] = "urn:velomar:lv2:aligned-pass-through";
// PipeWire's own limit on the channels of one format.
constexpr std::size_t maxChannels = 64;

// Written into the configuration as they stand, so only names that cannot be anything else.
bool plainChannelName(const std::string& name) {
    // "LFE" and "AUX0" pass; an empty name, "aux0" and "5" do not.
    return !name.empty() && name.size() <= 16 && name[0] >= 'A' && name[0] <= 'Z' &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::string lowered(std::string text) {
    // Shifts the ASCII capitals alone, so the result does not depend on the locale.
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The graph's port for a channel, on the compensation's pair or a pass-through of its own.
std::string portOf(const std::string& position, bool input) {
    if (position == "FL") return input ? "velomar:in_l" : "velomar:out_l";
    if (position == "FR") return input ? "velomar:in_r" : "velomar:out_r";
    // The part before the colon must equal the node name filterGraphText writes: "LFE" gives
    // "pass_lfe:in" and "pass_lfe:out".
    return "pass_" + lowered(position) + (input ? ":in" : ":out");
}

}  // namespace

ChannelLayout channelLayoutFor(const std::vector<std::string>& devicePositions) {
    const auto has = [&](const char* name) {
        return std::count(devicePositions.begin(), devicePositions.end(), name) == 1;
    };
    const bool plain =
        devicePositions.size() <= maxChannels &&
        std::all_of(devicePositions.begin(), devicePositions.end(), plainChannelName);
    // Sorting brings equal names side by side for adjacent_find; it is done on a copy because the
    // device's order must survive in the layout.
    std::vector<std::string> sorted = devicePositions;
    std::sort(sorted.begin(), sorted.end());
    const bool unique = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    // A device with just two channels, or without a front pair, gets the default FL FR. FL FR LFE
    // is kept as it stands.
    if (plain && unique && devicePositions.size() > 2 && has("FL") && has("FR"))
        return ChannelLayout{devicePositions};
    return ChannelLayout{};
}

std::string filterGraphText(const ChannelLayout& layout, const std::string& controls,
                            const std::string& indent) {
    std::string nodes = indent + "    { type = lv2 name = velomar plugin = \"" + pluginUri +
                        "\"\n" + indent + "      control = {" + controls + " } }\n";
    // One loop fills all three lists, so the same index means the same channel in inputs, outputs
    // and audio.position.
    std::string inputs, outputs, positions;
    for (const std::string& position : layout.positions) {
        // FL and FR share the velomar node written above, so they add no node here.
        if (position != "FL" && position != "FR")
            nodes += indent + "    { type = lv2 name = pass_" + lowered(position) + " plugin = \"" +
                     passThroughUri + "\" }\n";
        inputs += " \"" + portOf(position, true) + "\"";
        outputs += " \"" + portOf(position, false) + "\"";
        positions += " " + position;
    }
    return indent + "filter.graph = {\n" + indent + "  nodes = [\n" + nodes + indent + "  ]\n" +
           indent + "  inputs = [" + inputs + " ]\n" + indent + "  outputs = [" + outputs + " ]\n" +
           indent + "}\n" + indent + "audio.channels = " + std::to_string(layout.positions.size()) +
           "\n" + indent + "audio.position = [" + positions + " ]\n";
}

ChannelLayout layoutInConfiguration(const std::string& configurationText) {
    // Fits the spacing filterGraphText writes, as in "audio.position = [ FL FR ]". The first match
    // in the text counts.
    static const std::regex position(R"(\baudio\.position = \[([A-Z0-9 ]*)\])");
    std::smatch match;
    if (!std::regex_search(configurationText, match, position)) return ChannelLayout{};
    std::vector<std::string> names;
    static const std::regex word("[A-Z0-9]+");
    // A named copy, because the regex iterators point into the string and would dangle on a
    // temporary.
    const std::string inside = match[1];
    for (auto it = std::sregex_iterator(inside.begin(), inside.end(), word);
         it != std::sregex_iterator(); ++it)
        names.push_back(it->str());
    return channelLayoutFor(names);
}

std::string layoutText(const ChannelLayout& layout) {
    std::string names;
    for (const std::string& position : layout.positions)
        names += (names.empty() ? "" : " ") + position;
    const std::size_t count = layout.positions.size();
    const bool lfe = std::count(layout.positions.begin(), layout.positions.end(), "LFE") > 0;
    // An LFE channel is counted apart: six positions with LFE read "5.1", three without it "3
    // channels".
    const std::string kind = lfe ? std::to_string(count - 1) + ".1"
                                 : (count == 2 ? "stereo" : std::to_string(count) + " channels");
    return kind + " (" + names + ")";
}
