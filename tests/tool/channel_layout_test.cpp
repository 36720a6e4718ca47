/*
 * Checks how a device's channel names become a filter graph and how an exported configuration is
 * read back. channelLayoutFor turns the names into a layout, which filterGraphText and
 * exportConfiguration write out as text, and exportedSettings recovers the layout, bypass, device
 * and controls from that text. The tests call these functions directly, with no PipeWire, tool
 * process or files involved.
 */
#include "tools/pipewire/channel_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/files/profile_reading.h"
#include "tools/pipewire/export_configuration.h"

namespace {

using Names = std::vector<std::string>;

// The device's channels are kept where it has a front pair beside others; anything else runs as
// two channels, which PipeWire mixes for the device.
TEST(ChannelLayout, FollowsADeviceWithMoreThanTheFrontPairAndIsStereoOtherwise) {
    // Position names end up unquoted in "audio.position = [ ... ]", so "FC ] x = [ y" would close
    // the list and add a setting x. One unsuitable or repeated name turns the whole layout into
    // stereo; the channel is not just dropped.
    struct Case {
        const char* what;
        Names device, layout;
    } const cases[] = {
        {"stereo", {"FL", "FR"}, {"FL", "FR"}},
        {"mono", {"MONO"}, {"FL", "FR"}},
        {"none told", {}, {"FL", "FR"}},
        {"5.1 as ALSA orders it",
         {"FL", "FR", "RL", "RR", "FC", "LFE"},
         {"FL", "FR", "RL", "RR", "FC", "LFE"}},
        {"7.1",
         {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"},
         {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"}},
        {"no front pair", {"FC", "LFE", "RL", "RR"}, {"FL", "FR"}},
        {"FL twice", {"FL", "FR", "FL"}, {"FL", "FR"}},
        {"a name that could be configuration", {"FL", "FR", "FC ] x = [ y"}, {"FL", "FR"}},
        {"a lower-case name", {"FL", "FR", "fc"}, {"FL", "FR"}},
        {"aux channels", {"FL", "FR", "AUX0", "AUX1"}, {"FL", "FR", "AUX0", "AUX1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(channelLayoutFor(c.device).positions, c.layout);
    }
    // FL, FR and AUX0 to AUX62 make 2 + 63 = 65 channels. The AUX names are of the kind accepted
    // above and none repeats, so it is the number of channels that leads to stereo here.
    Names tooMany = {"FL", "FR"};
    for (int k = 0; k < 63; ++k) tooMany.push_back("AUX" + std::to_string(k));
    EXPECT_EQ(channelLayoutFor(tooMany).positions, (Names{"FL", "FR"})) << "65 channels";
}

// FL and FR go through the compensation, each other channel through a pass-through of its own,
// inputs and outputs in the device's order.
TEST(ChannelLayout, GraphPutsTheFrontPairOnTheCompensationAndPassesTheOthers) {
    const std::string text =
        filterGraphText(channelLayoutFor({"FL", "FR", "RL", "RR", "FC", "LFE"}), " form = 0", "");
    // The text is compared in full because the order carries meaning: entry k of inputs, of
    // outputs and of audio.position belong to the same channel. RL is third in the position list,
    // so pass_rl has to be third in both port lists, or its sound would reach another speaker. Six
    // channels need five nodes, since the front pair shares velomar and the other four have one
    // each.
    EXPECT_EQ(
        text,
        "filter.graph = {\n"
        "  nodes = [\n"
        "    { type = lv2 name = velomar plugin = \"urn:velomar:lv2:hearing-compensation\"\n"
        "      control = { form = 0 } }\n"
        "    { type = lv2 name = pass_rl plugin = \"urn:velomar:lv2:aligned-pass-through\" }\n"
        "    { type = lv2 name = pass_rr plugin = \"urn:velomar:lv2:aligned-pass-through\" }\n"
        "    { type = lv2 name = pass_fc plugin = \"urn:velomar:lv2:aligned-pass-through\" }\n"
        "    { type = lv2 name = pass_lfe plugin = \"urn:velomar:lv2:aligned-pass-through\" }\n"
        "  ]\n"
        "  inputs = [ \"velomar:in_l\" \"velomar:in_r\" \"pass_rl:in\" \"pass_rr:in\" "
        "\"pass_fc:in\" \"pass_lfe:in\" ]\n"
        "  outputs = [ \"velomar:out_l\" \"velomar:out_r\" \"pass_rl:out\" \"pass_rr:out\" "
        "\"pass_fc:out\" \"pass_lfe:out\" ]\n"
        "}\n"
        "audio.channels = 6\n"
        "audio.position = [ FL FR RL RR FC LFE ]\n");
    EXPECT_EQ(layoutText(channelLayoutFor({"FL", "FR", "RL", "RR", "FC", "LFE"})),
              "5.1 (FL FR RL RR FC LFE)");
    // A default-constructed layout is the stereo one, which the round trip below relies on for its
    // two-channel case.
    EXPECT_EQ(layoutText(ChannelLayout{}), "stereo (FL FR)");
}

// What an export writes, read back: its channels, its bypass and its profile's values apart.
TEST(ChannelLayout, AnExportKeepsItsChannelsAndBypassWhenReadBack) {
    const ChannelLayout surround = channelLayoutFor({"FL", "FR", "FC", "LFE", "RL", "RR"});
    // Both bypass states are combined with both layouts, four cases in all, so that neither
    // setting can disturb how the other is read.
    for (const bool bypassed : {false, true}) {
        for (const ChannelLayout& layout : {ChannelLayout{}, surround}) {
            SCOPED_TRACE(layoutText(layout) + (bypassed ? ", bypassed" : ""));
            const std::string text =
                exportConfiguration(ProfileReading{}, "test_sink", layout, bypassed);
            const ExportedSettings settings = exportedSettings(text);
            EXPECT_EQ(settings.layout, layout);
            EXPECT_EQ(settings.bypassed, bypassed);
            EXPECT_EQ(settings.device, "test_sink");
            // The expected controls are the same whether or not the export is bypassed, so the
            // bypass must not show up as a difference in the profile's values.
            EXPECT_TRUE(sameControls(settings.controls, controlValues(ProfileReading{})));
            EXPECT_EQ(exportedSettings(withBypass(text, !bypassed)).bypassed, !bypassed);
            // Switching the bypass over and back has to restore the text byte for byte, which
            // shows that withBypass leaves no stray spaces and touches nothing else for good.
            EXPECT_EQ(withBypass(withBypass(text, !bypassed), bypassed), text);
        }
    }
}

}  // namespace
