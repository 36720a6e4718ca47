/*
 * Loads and stores headerless float files through stdio, giving failures back as a line of text.
 * The owning File handle closes the stream on the early returns, while the writer closes it by
 * hand to see the result.
 */
#include "tools/windows_host/raw_audio_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Uses errno, so call it straight after the failed call, before another can change it.
std::string reason(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

}  // namespace

bool readRawFloats(const std::string& path, unsigned channels, std::vector<float>* samples,
                   std::string* error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = reason(path);
        return false;
    }
    std::vector<char> bytes;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get())) {
        *error = reason(path);
        return false;
    }
    const std::size_t frameBytes = sizeof(float) * channels;
    // Testing for zero channels first avoids a division by zero. Twenty bytes fail for two
    // channels, as frames take 8.
    if (channels == 0 || bytes.size() % frameBytes != 0) {
        *error = path + ": " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
                 std::to_string(channels) + "-channel float frames";
        return false;
    }
    samples->resize(bytes.size() / sizeof(float));
    std::memcpy(samples->data(), bytes.data(), bytes.size());
    return true;
}

bool writeRawFloats(const std::string& path, const std::vector<float>& samples,
                    std::string* error) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        *error = reason(path);
        return false;
    }
    const bool written =
        std::fwrite(samples.data(), sizeof(float), samples.size(), file.get()) == samples.size();
    // Buffered samples may fail to reach the file until fclose, whose result FileCloser would
    // drop.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0 || !written) {
        *error = reason(path);
        return false;
    }
    return true;
}
