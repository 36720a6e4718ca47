#pragma once
#include <cstdint>
#include <string>

struct RenderOptions {
    std::string profile;             // a profile file for this run; empty: the installed profile
    std::uint32_t periodFrames = 0;  // frames per APOProcess call; 0: 10 ms of the input's rate
    std::string input;               // any file libsndfile reads
    std::string output;              // written as 32-bit float WAV
};

// velomar render: the input through the built effect module, one engine period per APOProcess
// call, into the output. Exit status 0; failures thrown as ToolFailure.
int renderCommand(const RenderOptions& options);
