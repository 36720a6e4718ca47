#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tools/files/profile_reading.h"
#include "tools/pipewire/channel_layout.h"

inline constexpr char velomarNodeName[] = "velomar_hearing_compensation";
inline constexpr char velomarDeviceName[] = "Velomar hearing compensation";
inline constexpr char pluginUri[] = "urn:velomar:lv2:hearing-compensation";
// The plugin's lv2:enabled control: above 0 it processes, otherwise it is bypassed.
inline constexpr char bypassControl[] = "enabled";
inline constexpr char clientUnitName[] = "velomar-pipewire.service";

// The plugin's controls by symbol ("form", "age", "left_250" ... "right_4000"), every one of
// them, in the order of its ports.
using ControlValues = std::vector<std::pair<std::string, double>>;

// The controls that give the set-up of profile (none: the no-loss set-up, as the effect uses
// then); the levels of the form not in use are 0 and the age that of no loss.
ControlValues controlValues(const ProfileReading& profile);

// The configuration of Velomar's own PipeWire client (pipewire -c FILE, as PipeWire's own filter
// chains run): the context modules a client needs and the filter-chain that runs the LV2 plugin
// with profile's values as a virtual output device "Velomar hearing compensation", in front of
// device (a sink's node.name; empty: the default one), with the channels of layout; bypassed, the
// compensation passes the sound through unchanged at the same latency. The filter-chain is loaded
// with nofail, so that a missing plugin leaves the client idle and every other sound as it was.
std::string exportConfiguration(const ProfileReading& profile, const std::string& device,
                                const ChannelLayout& layout = {}, bool bypassed = false);

// $HOME; throws ToolFailure when it is not set.
std::string homeFolder();

// $XDG_CONFIG_HOME, else ~/.config.
std::string configurationFolder();

// Where velomar export pipewire writes the client's configuration by default:
// ~/.config/pipewire/velomar.conf (XDG_CONFIG_HOME when set), a file the daemon does not read.
// Throws ToolFailure when HOME is not set either.
std::string exportedConfigurationFile();

// Where earlier versions put the export, loaded into the daemon itself:
// ~/.config/pipewire/pipewire.conf.d/velomar.conf.
std::string daemonConfigurationFile();

// Velomar's own plugin folder, LV2_PATH for its client and for nothing else:
// ~/.local/share/velomar/lv2 (XDG_DATA_HOME when set), holding velomar.lv2.
std::string pluginFolder();

// Whether the file at path is a configuration this tool wrote (its first line).
bool isExportConfiguration(const std::string& path);

// What an exported configuration's text holds: the device it goes to (empty: the default one),
// its profile's control values as written, its channels and whether it is bypassed.
struct ExportedSettings {
    std::string device;
    ControlValues controls;
    ChannelLayout layout;
    bool bypassed = false;
};
ExportedSettings exportedSettings(const std::string& configurationText);

// configurationText with its compensation bypassed or processing, all else as it was.
std::string withBypass(const std::string& configurationText, bool bypassed);

// "form 1, left_250 20 ...": values as a person compares them.
std::string controlsText(const ControlValues& controls);

// Whether two sets of values prescribe the same (equal to the float the plugin receives).
bool sameControls(const ControlValues& a, const ControlValues& b);
