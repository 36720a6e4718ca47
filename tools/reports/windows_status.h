#pragma once
#include <string>
#include <vector>

// What velomar status finds, both ways it says it.
struct StatusReport {
    std::vector<std::string> lines;    // one a person can act on per fact, in a person's words
    std::vector<std::string> details;  // "details: ..." lines for --verbose: the endpoints' ids
    std::string json;                  // the same facts as one JSON object (and a line end)
    // Installed, attached to an active endpoint, and reads a profile that compensates.
    bool working = false;
};
StatusReport statusReport();

// velomar status: this program's version first; then is the effect registered (class and APO
// keys, the registered module on disk and the one beside this program, its version), which
// endpoints it is attached to (attachments lost, enhancements off), and what profile it reads. One
// line a person can act on per fact, or with json one JSON object of the same facts. Exit status 0
// when the effect is installed, attached to at least one active endpoint with enhancements on and
// reads a profile that compensates; 1 otherwise. verbose adds, after "details:", the endpoints'
// ids and the access lists of the profile folder and file.
int statusCommand(bool json, bool verbose);
