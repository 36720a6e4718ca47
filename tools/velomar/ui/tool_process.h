#pragma once
#include <string>
#include <vector>

// How a run of this program as a child ended, with what it printed (standard output and error).
struct ToolRun {
    int exitStatus = -1;
    std::string output;

    // The last non-empty line printed, with every mention of hiddenFolder cut out so that a
    // temporary folder never reaches the page.
    std::string lastLine(const std::string& hiddenFolder) const;
};

// Runs this very program with arguments (no shell, nothing interpreted) and waits for it.
ToolRun runThisTool(const std::vector<std::string>& arguments);
