#pragma once
#include <string>
#include <vector>

// Bundles of Velomar's plugin URI that hosts may find besides the export's own: a host given two
// takes the one of the higher version, or the first found when they tie.
struct PluginCopy {
    std::string bundle;   // the bundle's folder
    std::string version;  // "1.0" from its lv2:minorVersion and lv2:microVersion; empty: none
};

// The copies in the folders of LV2_PATH when it is set, else lilv's default path on Linux
// (~/.lv2, /usr/lib/x86_64-linux-gnu/lv2, /usr/lib/lv2, /usr/local/lib/lv2), and in
// ~/.local/lib/lv2, where a user install puts it; except any in except (the export's own folder).
std::vector<PluginCopy> otherPluginCopies(const std::string& except);

// "/home/me/.lv2/velomar.lv2 (LV2 version 0.3)" or "(no LV2 version)", for a message.
std::string copyText(const PluginCopy& copy);
