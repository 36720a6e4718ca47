#pragma once
#include <string>
#include <vector>

// What a program run by runProgram did.
struct ProgramRun {
    bool started = false;  // found on PATH and started
    bool ok = false;       // ended in time with status 0
    std::string out;       // its standard output (and error, when asked for)
};

// Runs argv (looked up on PATH) with its arguments as given, no shell between, standard input on
// /dev/null, and gathers its standard output; its standard error too when withErrors is set,
// else it is dropped. Ended when it takes longer than secondsAllowed.
ProgramRun runProgram(const std::vector<std::string>& argv, bool withErrors = false,
                      int secondsAllowed = 5);

// The program's last line of output without its line break ("Failed to connect to bus: ..."),
// for a message.
std::string lastLine(const std::string& output);
