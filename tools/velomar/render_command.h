#pragma once
#include <cstdint>
#include <string>

struct RenderOptions {
    std::string profile;             // a profile file for this run; empty: the installed profile
    std::uint32_t periodFrames = 0;  // frames per APOProcess call; 0: 10 ms of the input's rate
    std::string input;               // any file libsndfile reads
    std::string output;              // a file of a container by its extension, or "-"
    bool engineTiming = false;       // the stream as the engine delivers it, not aligned
};

// velomar render: the input through the built effect module, one engine period per APOProcess
// call, into the output. By default the output is aligned with the input and of its length: the
// frames the effect's framing holds back are dropped and its tail flushed with silence. With
// engineTiming, every call's output as it comes. Exit status 0; failures thrown as ToolFailure.
int renderCommand(const RenderOptions& options);
