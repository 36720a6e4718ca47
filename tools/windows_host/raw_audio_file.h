#pragma once
#include <string>
#include <vector>

// Raw audio files: interleaved 32-bit IEEE floats in the machine's byte order, no header.

// Reads the whole file into *samples. False, with a one-line reason in *error, when the file cannot
// be read or its size is not a whole number of frames of channels samples (channels >= 1).
bool readRawFloats(const std::string& path, unsigned channels, std::vector<float>* samples,
                   std::string* error);

// Writes samples to the file, replacing it. False, with a one-line reason in *error, on failure.
bool writeRawFloats(const std::string& path, const std::vector<float>& samples, std::string* error);
