#pragma once
#include <string>

#include "platform/win32.h"

// A security descriptor that adds read access for LOCAL SERVICE, the account the audio engine runs
// as, to the entries a new file or folder inherits. For a folder the entry is inherited by what is
// made in it.
class AudioEngineReadable {
  public:
    explicit AudioEngineReadable(bool forFolder);
    ~AudioEngineReadable();
    AudioEngineReadable(const AudioEngineReadable&) = delete;
    AudioEngineReadable& operator=(const AudioEngineReadable&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &security; }

  private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES security{};
};

// Creates folder, and the folders on the way, readable by the audio engine as above. True when
// folder was created, false when it existed (then it is kept as it is). Throws ToolFailure.
bool createFolderForAudioEngine(const std::wstring& folder);
