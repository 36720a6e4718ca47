#pragma once
#include <string>

// After the installed profile was saved: hands it on to what plays sound with it beyond the
// effect's own watch of the file (on Linux the PipeWire export and its running device) and says
// in one sentence what now uses it. Throws ToolFailure when the export cannot be rewritten.
std::string handOnSavedProfile();
