// aligned_compare A SKIP_A B SKIP_B: compares two audio files sample for sample after leaving
// out the first SKIP_A frames of A and SKIP_B frames of B, over the frames both then hold.
// Exit 0 when no two samples are more than one float ulp apart and the overlap holds at least one
// second at the file's rate: the effect and the plugin process each call's samples as they come,
// in spans that differ with the host's block size, and a span rounds a little otherwise than
// another (far below 1e-9, so that a float moves by one ulp at most, and rarely).
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// How many floats lie between a and b, for finite floats.
std::int64_t ulpsApart(float a, float b) {
    const auto ordered = [](float f) {
        std::int32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits < 0 ? std::int64_t{INT32_MIN} - bits : std::int64_t{bits};
    };
    const std::int64_t apart = ordered(a) - ordered(b);
    return apart < 0 ? -apart : apart;
}

bool readAll(const char* path, SF_INFO& info, std::vector<float>& samples) {
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "aligned_compare: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return read == info.frames;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: aligned_compare A SKIP_A B SKIP_B\n");
        return 2;
    }
    SF_INFO infoA{}, infoB{};
    std::vector<float> a, b;
    if (!readAll(argv[1], infoA, a) || !readAll(argv[3], infoB, b)) return 1;
    if (infoA.channels != infoB.channels || infoA.samplerate != infoB.samplerate) {
        std::fprintf(stderr, "aligned_compare: the files differ in channels or rate\n");
        return 1;
    }
    const long skipA = std::atol(argv[2]), skipB = std::atol(argv[4]);
    const long frames = std::min(infoA.frames - skipA, infoB.frames - skipB);
    if (frames < infoA.samplerate) {
        std::fprintf(stderr, "aligned_compare: only %ld frames overlap\n", frames);
        return 1;
    }
    long differing = 0;
    long oneUlp = 0;
    for (long t = 0; t < frames; ++t)
        for (int c = 0; c < infoA.channels; ++c) {
            const float x = a[(t + skipA) * infoA.channels + c];
            const float y = b[(t + skipB) * infoB.channels + c];
            if (x == y) continue;
            if (std::isfinite(x) && std::isfinite(y) && ulpsApart(x, y) <= 1) {
                ++oneUlp;
                continue;
            }
            if (differing++ == 0)
                std::fprintf(stderr, "aligned_compare: first difference at frame %ld channel %d\n",
                             t, c);
        }
    std::printf("%ld frames compared, %ld samples differ (%ld more one float ulp apart)\n", frames,
                differing, oneUlp);
    return differing == 0 ? 0 : 1;
}
