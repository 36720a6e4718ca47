#pragma once
#include <string_view>

// The settings page as one HTML document with its styles and scripts (the chart library
// included) inside, built into the program from the page's sources at build time.
std::string_view settingsPageHtml();

// The example clip Listen plays when the listener picks no file of their own.
std::string_view exampleClip();
#ifdef _WIN32
inline constexpr char exampleClipName[] = "speech.wav";  // velomar.exe reads WAV files only
#else
inline constexpr char exampleClipName[] = "speech.flac";
#endif
