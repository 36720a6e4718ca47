#pragma once
#include <string>
#include <string_view>

#include "tools/files/file_writer.h"

// Writes text as the profile at output (empty: the installed profile, its folder made) as
// velomar profile does, whole and, in the folder the effect watches, as one change. An earlier
// file there that is not a profile as velomar writes one is kept as NAME.bak. Throws ToolFailure.
FileWritten writeProfile(const std::string& output, const std::string& text);

// Whether bytes are exactly the text velomar writes for the profile they hold.
bool isProfileAsWritten(std::string_view bytes);

// Puts bytes kept elsewhere back as the installed profile as they stand, in one change of the
// effect's folder and with no backup of what they replace (a profile this program wrote).
FileWritten writeInstalledProfileAsIs(std::string_view bytes);
