#pragma once
#include <string>
#include <vector>

// The channels of the Velomar device, as PipeWire names them (FL, FR, FC, LFE, RL, RR, SL, SR,
// ...), in the order of the device it plays to. The front pair goes through the compensation,
// left ear on FL and right ear on FR; every other channel passes unprocessed, held to full scale
// and as late as the compensated pair (the effect passes the channels it has no processor for
// alike), so that a 5.1 or 7.1 device gets its channels as they were mixed, all aligned.
struct ChannelLayout {
    std::vector<std::string> positions = {"FL", "FR"};

    bool operator==(const ChannelLayout&) const = default;
};

// The layout for a device with the channel positions given (as pw-dump lists its format): the
// device's own where it has a front pair beside other channels; two channels otherwise, so that
// PipeWire mixes them for a mono device (and one whose names are not plain channel names, which
// are capitals and digits, at most 64 of them, none twice).
ChannelLayout channelLayoutFor(const std::vector<std::string>& devicePositions);

// The filter-chain's graph for layout, as lines of PipeWire's configuration each starting with
// indent: the compensation node "velomar" with controls ("name = value" words), one aligned
// pass-through node for each other channel, the inputs and outputs in the layout's order, and
// audio.channels and audio.position.
std::string filterGraphText(const ChannelLayout& layout, const std::string& controls,
                            const std::string& indent);

// The layout an exported configuration's text runs (its audio.position); two channels where it
// names none that channelLayoutFor would keep.
ChannelLayout layoutInConfiguration(const std::string& configurationText);

// "5.1 (FL FR FC LFE RL RR)": the layout as a person reads it.
std::string layoutText(const ChannelLayout& layout);
