#pragma once
#include <string>

#include "tools/files/file_writer.h"

// Writes text as the profile at output (empty: the installed profile, its folder made) as
// velomar profile does, whole and, in the folder the effect watches, as one change. An earlier
// file there that is not a profile as velomar writes one is kept as NAME.bak. Throws ToolFailure.
FileWritten writeProfile(const std::string& output, const std::string& text);
