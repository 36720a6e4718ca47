/*
 * Judges from the output alone whether a running host takes over a new set-up, and whether the
 * sound stays smooth meanwhile. PacedTone drives the host in real time and keeps channel 0's
 * samples, while watchForReload marks positions in that record to split it into steady before,
 * change and steady after. The ready file is written only once the first steady stretch has been
 * measured. Levels decide whether something changed; the extremes of the three stretches decide
 * whether it changed cleanly.
 */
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
// How far the level must have moved to count as the start of the new set-up's sound.
constexpr double departureDb = 3.0;
// What a listener may hear while a new set-up takes over: no sample step above this many times
// the largest of the steady sound before or after, no peak more than this far above theirs.
constexpr double largestStepRatio = 1.5;
constexpr double largestPeakRiseDb = 1.0;
constexpr double silenceDb = -200.0;

using Clock = std::chrono::steady_clock;

// Feeds the host one period at a time, no faster than a device would consume them.
class PacedTone {
  public:
    // The period is frames over rate, so 480 frames at 48000 Hz last 10 ms.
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
            // The phase carries over between periods, so the input has no jump at their borders;
            // wrapping it keeps it small and the sine accurate on long runs.
            phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
            for (UINT32 c = 0; c < stream.channels; ++c) input[n * stream.channels + c] = value;
        }
        // The deadline advances by a fixed period rather than from the time of waking, so a late
        // wake-up is caught up instead of adding to a growing delay.
        due += period;
        std::this_thread::sleep_until(due);
        host.process(input.data(), output.data(), stream.periodFrames);
        ++count;
        for (UINT32 n = 0; n < stream.periodFrames; ++n)
            heard.push_back(output[static_cast<std::size_t>(n) * stream.channels]);
        double energy = 0.0;
        for (float sample : output) energy += static_cast<double>(sample) * sample;
        energy /= static_cast<double>(output.size());
        if (energy == 0.0) ++silent;
        // A sine's mean square lies 3 dB below its peak, so the -30 dB tone passed through
        // unchanged reads about -33 dBFS. Zero energy has no logarithm and gets silenceDb instead.
        return energy > 0.0 ? 10.0 * std::log10(energy) : silenceDb;
    }

    // The level of the next `seconds` of output, in dB full scale.
    double measure(double seconds) {
        const int periods = periodsIn(seconds);
        double energy = 0.0;
        // Periods are averaged as power, not as decibels, so the result is the level of the whole
        // stretch.
        for (int i = 0; i < periods; ++i) energy += std::pow(10.0, next() / 10.0);
        energy /= periods;
        return energy > 0.0 ? 10.0 * std::log10(energy) : silenceDb;
    }

    void skip(double seconds) {
        for (int i = periodsIn(seconds); i > 0; --i) next();
    }

    int periodsIn(double seconds) const {
        // Rounds up and gives at least one period: 0.25 s at 48000 Hz in periods of 480 frames is
        // 25 periods.
        return std::max(
            1, static_cast<int>(std::ceil(seconds * stream.framesPerSecond / stream.periodFrames)));
    }

    long periods() const { return count; }
    // Channel 0's samples so far.
    const std::vector<float>& samples() const { return heard; }
    // Periods of all-zero output: only the start of the stream has them.
    long silentPeriods() const { return silent; }
    double milliseconds(long periods) const {
        return 1000.0 * periods * stream.periodFrames / stream.framesPerSecond;
    }

  private:
    EffectHost& host;
    HostStream stream;
    Clock::duration period;
    std::vector<float> input;
    // Sized from input in the constructor, so it must stay declared after it.
    std::vector<float> output;
    Clock::time_point due;
    double phase = 0.0;
    long count = 0;
    long silent = 0;
    std::vector<float> heard;
};

// The largest step between neighbouring samples, and the largest magnitude, of x[from, to).
struct Extremes {
    double step = 0.0;
    double peak = 0.0;
    std::size_t zeroRun = 0;  // the longest run of samples exactly 0
};

Extremes extremesOf(const std::vector<float>& x, std::size_t from, std::size_t to) {
    Extremes e;
    std::size_t run = 0;
    for (std::size_t k = from; k < to && k < x.size(); ++k) {
        // The first step reaches back to the sample before the range, so a jump exactly at the
        // border between two stretches is still seen.
        if (k > 0) e.step = std::max(e.step, std::fabs(static_cast<double>(x[k]) - x[k - 1]));
        e.peak = std::max(e.peak, std::fabs(static_cast<double>(x[k])));
        run = x[k] == 0.0f ? run + 1 : 0;
        e.zeroRun = std::max(e.zeroRun, run);
    }
    return e;
}

bool writeReadyFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fputs("ready\n", file) >= 0;
    // fclose comes first in the condition so that the file is closed even when the write failed;
    // its result also tells whether the buffered text reached the file.
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool watchForReload(EffectHost& host, const HostStream& stream, const LiveReloadWatch& watch,
                    std::FILE* report) {
    PacedTone tone(host, stream);
    tone.skip(settleSeconds);
    // Taken after the settling second, so the start-up of the stream does not widen the steady
    // extremes.
    const std::size_t steadyStart = tone.samples().size();
    const double before = tone.measure(measureSeconds);
    const Extremes steadyBefore = extremesOf(tone.samples(), steadyStart, tone.samples().size());
    std::fprintf(report, "level with the profile loaded at lock: %.2f dBFS\n", before);
    if (!writeReadyFile(watch.readyPath)) {
        std::fprintf(report, "%s: cannot write the ready file\n", watch.readyPath.c_str());
        return false;
    }
    const long ready = tone.periods();
    const long silentAtReady = tone.silentPeriods();
    const std::size_t readyAt = tone.samples().size();
    const int limit = tone.periodsIn(watch.maxSeconds);
    bool departed = false;
    // Compares single periods with the steady level, in either direction. The period that departs
    // has already been played and counts towards the reported delay.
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
    const std::size_t settledAt = tone.samples().size();
    const double after = tone.measure(measureSeconds);
    const Extremes steadyAfter = extremesOf(tone.samples(), settledAt, tone.samples().size());
    // Covers the wait, the takeover and the settling second after it, up to where the second
    // steady stretch begins.
    const Extremes change = extremesOf(tone.samples(), readyAt, settledAt);
    const long silentPeriods = tone.silentPeriods() - silentAtReady;
    std::fprintf(report, "level after the change: %.2f dBFS (%+.2f dB)\n", after, after - before);
    std::fprintf(report, "silent periods after the ready file: %ld, longest run of zeros %zu\n",
                 silentPeriods, change.zeroRun);
    const double steadyStep = std::max(steadyBefore.step, steadyAfter.step);
    const double steadyPeak = std::max(steadyBefore.peak, steadyAfter.peak);
    const double peakRiseDb = 20.0 * std::log10(change.peak / steadyPeak);
    std::fprintf(report,
                 "while the new set-up took over: largest step %.4f (%.2fx the steady %.4f), "
                 "peak %.4f (%+.2f dB against the steady %.4f)\n",
                 change.step, change.step / steadyStep, steadyStep, change.peak, peakRiseDb,
                 steadyPeak);
    bool smooth = true;
    // A tone can cross zero exactly on a sample, so up to two zeros in a row are not taken for a
    // drop-out.
    if (silentPeriods != 0 || change.zeroRun > 2) {
        std::fprintf(report, "the sound dropped out while the new set-up took over\n");
        smooth = false;
    }
    // At 48000 Hz the unchanged tone has a largest step of about 0.0041, which would allow steps
    // up to about 0.0062.
    if (!(change.step <= largestStepRatio * steadyStep)) {
        std::fprintf(report, "the sound jumped by more than %.1fx its steady steps\n",
                     largestStepRatio);
        smooth = false;
    }
    // One dB allows a peak about 1.12 times the steady one. Two zero peaks give NaN, which the
    // negated comparison also rejects.
    if (!(peakRiseDb <= largestPeakRiseDb)) {
        std::fprintf(report, "the sound burst more than %.1f dB over its steady peak\n",
                     largestPeakRiseDb);
        smooth = false;
    }
    if (!smooth) return false;
    // Checked separately from the departure above, since the output may leave the old level
    // briefly and then return to it. A minChangeDb below departureDb does not make the wait more
    // sensitive.
    if (std::fabs(after - before) < watch.minChangeDb) {
        std::fprintf(
            report,
            "the settled level moved by less than %.1f dB: the new profile did not take effect\n",
            watch.minChangeDb);
        return false;
    }
    return true;
}
