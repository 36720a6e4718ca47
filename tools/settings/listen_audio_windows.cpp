// Listen's sound in velomar.exe, which has no sound file library: WAV files, read and written by
// the page's own WAV code.
#include "tools/settings/listen_clips.h"

PcmClip readListenAudio(const std::string& audio) {
    return readWav(audio, listenMaxSamples);
}

std::string playableWav(const PcmClip& clip) {
    return pcm16Wav(clip);
}
