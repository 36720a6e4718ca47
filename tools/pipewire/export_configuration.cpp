/*
 * Turns a profile into the text of a PipeWire configuration and reads the settings back out of
 * such a text. controlValues gives the ordered list of names and numbers that exportConfiguration
 * writes, and exportedSettings recovers device, controls, layout and bypass by pattern. The writer
 * and the patterns therefore depend on each other: a change to how target.object or the control
 * block is written needs the same change in exportedSettings and withBypass. The first line marks
 * a file as written here, and isExportConfiguration compares it whole.
 */
#include "tools/pipewire/export_configuration.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "profile/profile_limits.h"
#include "tools/common/tool_failure.h"

namespace {

constexpr char configurationFirstLine[] =
    "# Velomar hearing compensation for every application, written by velomar export pipewire";
// The age written when the profile supplies none, which is the case for an audiogram and for no
// profile at all.
constexpr int ageWithoutHearingLoss = 18;

// A file name as a comment line can hold it: no line break or other control character ends the
// comment and turns the rest of the name into configuration.
std::string commentText(const std::string& text) {
    std::string safe;
    // Where char is signed, the bytes of a UTF-8 letter are negative. Without the cast they would
    // compare below 0x20 and turn into question marks.
    for (const char c : text) safe += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return safe;
}

// A quoted string of PipeWire's configuration syntax: a quote, a backslash or a control
// character in a device's name cannot end the string and add settings of its own.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string unquoted(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            // The four digits lie at i + 2 to i + 5, so i + 5 must still be inside the text.
            if (text[i + 1] == 'u' && i + 5 < text.size()) {
                // stoi throws where no hexadecimal digit follows. quoted writes codes up to 0x7f,
                // which one char holds.
                out += static_cast<char>(std::stoi(text.substr(i + 2, 4), nullptr, 16));
                // Five here and one from the loop step over the six characters of the escape.
                i += 5;
                continue;
            }
            ++i;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME is refused too, as the paths built from it would start at the root folder.
    if (!home || !*home)
        throw badInput("HOME is not set: cannot tell where to install for PipeWire");
    return home;
}

// The list has the same names in the same order for every profile, which sameControls relies on.
// Only an audiogram fills in levels; only a profile that is not one sets the age.
ControlValues controlValues(const ProfileReading& profile) {
    const bool audiogram = profile.profile && profile.profile->isAudiogram();
    ControlValues values;
    values.emplace_back("form", audiogram ? 1.0 : 0.0);
    values.emplace_back(
        "age", profile.profile && !audiogram ? profile.profile->age : ageWithoutHearingLoss);
    const EarLevels none{};
    const EarLevels& left = audiogram ? profile.profile->left : none;
    const EarLevels& right = audiogram ? profile.profile->right : none;
    // All the left ear's levels come first, then the right's, with names made of side and
    // frequency, such as left_250.
    for (const auto& [side, levels] : {std::pair{"left_", &left}, std::pair{"right_", &right}})
        for (std::size_t k = 0; k < audiogramFrequenciesHz.size(); ++k)
            values.emplace_back(side + std::to_string(audiogramFrequenciesHz[k]),
                                static_cast<double>((*levels)[k]));
    return values;
}

std::string controlsText(const ControlValues& controls) {
    std::string text;
    for (const auto& [name, value] : controls)
        text +=
            (text.empty() ? "" : " ") + name + " " + shortestFloatText(static_cast<float>(value));
    return text;
}

// Compares position by position, so the same controls in another order count as different.
bool sameControls(const ControlValues& a, const ControlValues& b) {
    if (a.size() != b.size()) return false;
    // Both sides are narrowed to float because the values are written as float text: 0.1 as a
    // double and the double nearest to 0.1f differ, but are equal as floats.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first ||
            static_cast<float>(a[i].second) != static_cast<float>(b[i].second))
            return false;
    return true;
}

std::string exportConfiguration(const ProfileReading& profile, const std::string& device,
                                const ChannelLayout& layout, bool bypassed) {
    // Each entry brings its own leading space, as in " form = 0 age = 70". withBypass counts on
    // that space when it takes the bypass entry out.
    std::string controls;
    for (const auto& [name, value] : controlValues(profile))
        controls += " " + name + " = " + shortestFloatText(static_cast<float>(value));
    // Processing is the plugin's default; only a bypass is written.
    if (bypassed) controls += std::string(" ") + bypassControl + " = 0";
    std::ostringstream text;
    text
        << configurationFirstLine << "\n"
        << "# from "
        << (profile.source.empty() ? "no profile (no hearing loss)" : commentText(profile.source))
        << ": " << commentText(profile.formText()) << ".\n"
        << "# Velomar's own PipeWire client: pipewire -c with this file, LV2_PATH naming Velomar's "
           "plugin folder alone,\n"
        << "# LV2_PATH=" << commentText(pluginFolder()) << " (" << clientUnitName
        << " starts it so).\n"
        << "# velomar profile and the settings page's Save keep it and the running device in step "
           "with the installed profile; velomar export pipewire --remove undoes it.\n"
        << "context.spa-libs = {\n"
        << "  audio.convert.* = audioconvert/libspa-audioconvert\n"
        << "  support.* = support/libspa-support\n"
        << "}\n"
        << "context.modules = [\n"
        << "  { name = libpipewire-module-rt args = { } flags = [ ifexists nofail ] }\n"
        << "  { name = libpipewire-module-protocol-native }\n"
        << "  { name = libpipewire-module-client-node }\n"
        << "  { name = libpipewire-module-adapter }\n"
        << "  { name = libpipewire-module-filter-chain\n"
        << "    args = {\n"
        << "      node.description = " << quoted(velomarDeviceName) << "\n"
        << "      media.name = " << quoted(velomarDeviceName) << "\n"
        << filterGraphText(layout, controls, "      ")
        << "      capture.props = { node.name = " << quoted(velomarNodeName)
        << " media.class = Audio/Sink }\n"
        << "      playback.props = { node.name = "
        << quoted(std::string(velomarNodeName) + ".output")
        << " node.passive = true\n"
        // Two channels each limited to full scale reach 1.414 when PipeWire mixes them for a
        // mono device (0.707 of their sum); normalized, the mix stays within full scale.
        << "        channelmix.normalize = true";
    // Without a device no target is written, and exportedSettings reads the missing entry back as
    // an empty device.
    if (!device.empty()) text << "\n        target.object = " << quoted(device);
    text << " }\n"
         << "    }\n"
         << "    # A plugin that cannot be loaded leaves this client without its device and every "
            "other sound as it was.\n"
         << "    flags = [ nofail ]\n"
         << "  }\n"
         << "]\n";
    return text.str();
}

std::string withBypass(const std::string& configurationText, bool bypassed) {
    // The space before the closing brace is left out of the captured part, because the replacement
    // below writes it again.
    static const std::regex controls(R"(control = \{([^}]*) \})");
    std::smatch match;
    // A text without a control block comes back unchanged.
    if (!std::regex_search(configurationText, match, controls)) return configurationText;
    static const std::regex bypass(std::string(" ") + bypassControl + " = [-+0-9.eE]+");
    // The old bypass entry goes first, so repeated calls do not pile up entries: " form = 1
    // enabled = 0" becomes " form = 1", and gets " enabled = 0" again only when bypassed.
    std::string inside = std::regex_replace(match[1].str(), bypass, "");
    if (bypassed) inside += std::string(" ") + bypassControl + " = 0";
    return match.prefix().str() + "control = {" + inside + " }" + match.suffix().str();
}

// homeFolder is called only when XDG_CONFIG_HOME is unset or empty, so a missing HOME throws only
// then.
std::string configurationFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return config && *config ? config : homeFolder() + "/.config";
}

std::string exportedConfigurationFile() {
    return configurationFolder() + "/pipewire/velomar.conf";
}

std::string daemonConfigurationFile() {
    return configurationFolder() + "/pipewire/pipewire.conf.d/velomar.conf";
}

std::string pluginFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return (data && *data ? std::string(data) : homeFolder() + "/.local/share") + "/velomar/lv2";
}

bool isExportConfiguration(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string first;
    // A file that is missing or empty fails in getline and is not taken for an export. The line
    // must match to its end, so even a trailing carriage return makes it differ.
    return std::getline(in, first) && first == configurationFirstLine;
}

ExportedSettings exportedSettings(const std::string& configurationText) {
    ExportedSettings settings;
    std::smatch match;
    // A backslash is matched together with the character after it, so an escaped quote inside a
    // device name does not end the match. unquoted then removes the escapes.
    static const std::regex device(R"(target\.object = "((?:[^"\\]|\\.)*)\")");
    if (std::regex_search(configurationText, match, device)) settings.device = unquoted(match[1]);
    static const std::regex controls(R"(control = \{([^}]*)\})");
    if (std::regex_search(configurationText, match, controls)) {
        static const std::regex pair(R"(([a-z_0-9]+) = ([-+0-9.eE]+))");
        // The match iterator keeps pointers into this string, so it needs a named copy that lives
        // as long as the loop.
        const std::string inside = match[1];
        for (auto it = std::sregex_iterator(inside.begin(), inside.end(), pair);
             it != std::sregex_iterator(); ++it) {
            const double value = std::strtod((*it)[2].str().c_str(), nullptr);
            // The bypass entry is kept out of controls, which then holds the same kind of list as
            // controlValues and can be compared with it.
            if ((*it)[1] == bypassControl)
                settings.bypassed = !(value > 0);
            else
                settings.controls.emplace_back((*it)[1], value);
        }
    }
    settings.layout = layoutInConfiguration(configurationText);
    return settings;
}
