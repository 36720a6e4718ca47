#pragma once
#include <string>

struct FitOptions {
    std::string profile;  // a profile file; empty: the installed profile
    std::string plot;     // an .svg or .png file to draw into; empty: no figure
    bool json = false;    // the whole report as JSON instead of the table
};

// velomar fit: the set-up of the five channel processors the profile gives, as a table per
// processor, and with a plot file the audiogram, the prescribed and the measured gains.
// Exit status 0; failures thrown as ToolFailure.
int fitCommand(const FitOptions& options);
