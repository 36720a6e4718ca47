#pragma once
#include <string>

// The endpoint key name ("{...}") of the default console render endpoint, as
// IMMDeviceEnumerator::GetDefaultAudioEndpoint(eRender, eConsole) answers. Empty when there is
// none (no audio driver); *reason then says why in a person's words, and *details (when given)
// the call and the code behind it ("" when there are none).
std::string defaultRenderEndpoint(std::string* reason, std::string* details = nullptr);
