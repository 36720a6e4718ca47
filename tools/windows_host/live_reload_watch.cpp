#include "tools/windows_host/live_reload_watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr double toneHz = 1000.0;
constexpr double toneDb = -30.0;
constexpr double settleSeconds = 1.0;
constexpr double measureSeconds = 0.25;
// A reload starts every processor from empty queues: a gap of silence, then the new set-up's level.
constexpr double departureDb = 3.0;
constexpr double silenceDb = -200.0;

using Clock = std::chrono::steady_clock;

// Feeds the host one period at a time, no faster than a device would consume them.
class PacedTone {
  public:
    PacedTone(EffectHost& host, const HostStream& stream)
        : host(host),
          stream(stream),
          period(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
              stream.periodFrames / static_cast<double>(stream.framesPerSecond)))),
          input(static_cast<std::size_t>(stream.periodFrames) * stream.channels),
          output(input.size()),
          due(Clock::now()) {}

    // Processes one period and returns its output level in dB full scale (mean over all samples).
    double next() {
        const double amplitude = std::pow(10.0, toneDb / 20.0);
        const double step = 2.0 * std::numbers::pi * toneHz / stream.framesPerSecond;
        for (UINT32 n = 0; n < stream.periodFrames; ++n) {
            const auto value = static_cast<float>(amplitude * std::sin(phase));
            phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
            for (UINT32 c = 0; c < stream.channels; ++c) input[n * stream.channels + c] = value;
        }
        due += period;
        std::this_thread::sleep_until(due);
        host.process(input.data(), output.data(), stream.periodFrames);
        ++count;
        double energy = 0.0;
        for (float sample : output) energy += static_cast<double>(sample) * sample;
        energy /= static_cast<double>(output.size());
        if (energy == 0.0) ++silent;
        return energy > 0.0 ? 10.0 * std::log10(energy) : silenceDb;
    }

    // The level of the next `seconds` of output, in dB full scale.
    double measure(double seconds) {
        const int periods = periodsIn(seconds);
        double energy = 0.0;
        for (int i = 0; i < periods; ++i) energy += std::pow(10.0, next() / 10.0);
        energy /= periods;
        return energy > 0.0 ? 10.0 * std::log10(energy) : silenceDb;
    }

    void skip(double seconds) {
        for (int i = periodsIn(seconds); i > 0; --i) next();
    }

    int periodsIn(double seconds) const {
        return std::max(
            1, static_cast<int>(std::ceil(seconds * stream.framesPerSecond / stream.periodFrames)));
    }

    long periods() const { return count; }
    // Periods of all-zero output: once the processors are full, only a reload (which empties
    // their queues) gives one, exactly one for periods shorter than a block.
    long silentPeriods() const { return silent; }
    double milliseconds(long periods) const {
        return 1000.0 * periods * stream.periodFrames / stream.framesPerSecond;
    }

  private:
    EffectHost& host;
    HostStream stream;
    Clock::duration period;
    std::vector<float> input;
    std::vector<float> output;
    Clock::time_point due;
    double phase = 0.0;
    long count = 0;
    long silent = 0;
};

bool writeReadyFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fputs("ready\n", file) >= 0;
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool watchForReload(EffectHost& host, const HostStream& stream, const LiveReloadWatch& watch,
                    std::FILE* report) {
    PacedTone tone(host, stream);
    tone.skip(settleSeconds);
    const double before = tone.measure(measureSeconds);
    std::fprintf(report, "level with the profile loaded at lock: %.2f dBFS\n", before);
    if (!writeReadyFile(watch.readyPath)) {
        std::fprintf(report, "%s: cannot write the ready file\n", watch.readyPath.c_str());
        return false;
    }
    const long ready = tone.periods();
    const long silentAtReady = tone.silentPeriods();
    const int limit = tone.periodsIn(watch.maxSeconds);
    bool departed = false;
    for (int i = 0; i < limit && !departed; ++i)
        departed = std::fabs(tone.next() - before) > departureDb;
    if (!departed) {
        std::fprintf(report,
                     "no change of the output within %.1f s after the ready file was written\n",
                     watch.maxSeconds);
        return false;
    }
    const long changed = tone.periods() - ready;
    std::fprintf(report,
                 "output changed in period %ld after the ready file was written (%.0f ms)\n",
                 changed, tone.milliseconds(changed));
    tone.skip(settleSeconds);
    const double after = tone.measure(measureSeconds);
    std::fprintf(report, "level after the change: %.2f dBFS (%+.2f dB)\n", after, after - before);
    std::fprintf(report, "silent periods after the ready file (one per reload): %ld\n",
                 tone.silentPeriods() - silentAtReady);
    if (std::fabs(after - before) < watch.minChangeDb) {
        std::fprintf(
            report,
            "the settled level moved by less than %.1f dB: the new profile did not take effect\n",
            watch.minChangeDb);
        return false;
    }
    return true;
}
