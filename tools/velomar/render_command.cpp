/*
 * Renders an audio file through the effect module, one period at a time. The input, output,
 * profile, module and stream format are all opened or checked before the loop, so what they refuse
 * ends the command before any audio is processed. The loop then reads a period, hands it to
 * RenderCore and writes the frames the core gives back. Two effects of the module run side by
 * side, one on the stream and a mono one for finding the delay. The output is committed only after
 * both have stopped, so a failure thrown earlier leaves no finished file.
 */
#include "tools/velomar/render_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "effect/reg_properties.h"
#include "host/effect_host.h"
#include "host/hresult_text.h"
#include "host/module_loader.h"
#include "tools/audio/audio_file.h"
#include "tools/audio/effect_module_path.h"
#include "tools/audio/private_drive.h"
#include "tools/audio/render_core.h"
#include "tools/audio/render_output.h"
#include "tools/common/tool_failure.h"
#include "tools/files/profile_reading.h"
#include "tools/velomar/interruption.h"

namespace {

constexpr double defaultPeriodSeconds = 0.01;
constexpr int effectDesignRate = 48000;
constexpr int progressBarWidth = 40;

// Draws on standard error, and only when that is a terminal, so redirected messages hold no bar.
// The destructor clears the bar as well, which covers failures thrown out of the render loop.
class ProgressBar {
  public:
    explicit ProgressBar(std::int64_t totalFrames)
        : total(totalFrames), shown(isatty(STDERR_FILENO) == 1) {}

    void update(std::int64_t done) {
        // A total of zero would divide by zero below.
        if (!shown || total <= 0) return;
        const int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total));
        // Redraws only when the whole percentage changes, at most 101 times however short the
        // period is. With 50 of 200 frames done, percent is 25 and the bar shows 10 '#' and 30
        // '.'.
        if (percent == lastPercent) return;
        lastPercent = percent;
        const int filled = percent * progressBarWidth / 100;
        std::fprintf(
            stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
            std::string(static_cast<std::size_t>(progressBarWidth - filled), '.').c_str(), percent);
        std::fflush(stderr);
    }
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Clears the bar, so that the next line (the result, or an error) starts on a clean line.
    void finish() {
        if (shown && lastPercent >= 0) std::fprintf(stderr, "\r\033[K");
        // Back to "nothing drawn", so that the destructor's second finish() does not erase the
        // line printed after the first.
        lastPercent = -1;
    }

  private:
    std::int64_t total;
    bool shown;
    int lastPercent = -1;
};

// Compares the files themselves and not their spelling, so a symlink or another relative path to
// the input is caught too. An output that does not exist yet makes equivalent() report an error
// and return false, which lets it through.
void refuseSameFile(const std::string& input, const std::string& output) {
    std::error_code error;
    if (output != "-" && std::filesystem::equivalent(input, output, error))
        throw badUsage(output + ": is the input file; rendering into it would destroy the input");
}

// How far the stream's rate moves every band of an effect designed for 48000 Hz.
std::string otherRateNote(int rate) {
    // At 96000 Hz this is 1, "1.00 octave higher", with the 4000 Hz band at 8000 Hz; at 44100 Hz
    // it is about -0.12, "0.12 octaves lower", at 3675 Hz. The sign is told by the word, so the
    // number is printed without it.
    const double octaves = std::log2(static_cast<double>(rate) / effectDesignRate);
    char text[256];
    std::snprintf(text, sizeof text,
                  "the effect designs its bands for %d Hz; at %d Hz every band sits %.2f "
                  "octave%s %s (the 4000 Hz band at %.0f Hz)",
                  effectDesignRate, rate, std::fabs(octaves), std::fabs(octaves) == 1.0 ? "" : "s",
                  octaves > 0 ? "higher" : "lower", 4000.0 * rate / effectDesignRate);
    return text;
}

// 1321 -> "1,321".
std::string withThousands(std::int64_t n) {
    // Commas go in from the right, so the places still to come do not shift: 1234567 gets one at
    // 4, then at 1, giving 1,234,567. The position must be signed, since going to zero or below
    // ends the loop.
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// samples must not be zero; the caller asks only when at least one sample was counted. 5 of 1000
// gives "0.50".
std::string fullScaleNote(std::int64_t atFullScale, std::int64_t samples) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.2f",
                  100.0 * static_cast<double>(atFullScale) / static_cast<double>(samples));
    return withThousands(atFullScale) + (atFullScale == 1 ? " sample (" : " samples (") + percent +
           " %) limited at full scale; lower the input's level to keep its peaks";
}

// An effect of the module, driven as the engine drives it.
class HostedEffect : public PeriodProcessor {
  public:
    explicit HostedEffect(EffectHost& host) : host(host) {}
    void process(const float* in, float* out, std::uint32_t frames) override {
        host.process(in, out, frames);
    }

  private:
    // Borrowed: the host must outlive this adapter and the RenderCore that uses it.
    EffectHost& host;
};

std::string channelsText(int channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

}  // namespace

int renderCommand(const RenderOptions& options) {
    // Must come before the output is opened, while the input is still untouched.
    refuseSameFile(options.input, options.output);
    AudioFile input = AudioFile::openForReading(options.input);
    // SF_COUNT_MAX stands for a length not known up front; RenderOutput is told -1 in its place.
    const std::int64_t expectedFrames = input.frames() == SF_COUNT_MAX ? -1 : input.frames();
    RenderOutput output(options.output, input.channels(), input.sampleRate(), input.channelMap(),
                        expectedFrames);
    // The effect loads the profile itself; reading it here too refuses what the effect refuses,
    // with the reason, before anything is rendered.
    const ProfileReading profile =
        options.profile.empty() ? readInstalledProfile() : readProfileFile(options.profile);
    const auto channels = static_cast<UINT32>(input.channels());
    const int rate = input.sampleRate();
    // 10 ms of the input's rate, rounded: 480 frames at 48000 Hz, 441 at 44100 Hz, 110 at 11025
    // Hz. The lower bound of 1 keeps a rate under 50 Hz from giving an empty period.
    const UINT32 period =
        options.periodFrames != 0
            ? options.periodFrames
            : std::max<UINT32>(1, static_cast<UINT32>(std::lround(rate * defaultPeriodSeconds)));

    // Declared in this order so that the effect goes before its module and the module before
    // the drive it read its profile from; an interruption unwinds through all of them.
    InterruptionWatch interruption;
    std::optional<PrivateDrive> drive;
    // Has to be in place before the module creates an effect, which loads its profile from there.
    // Without --profile there is no drive, and the effect loads the installed profile.
    if (!options.profile.empty()) drive.emplace(options.profile);
    ApoModule module;
    const std::string modulePath = effectModulePath();
    std::string detail;
    if (HRESULT hr = module.load(modulePath, &detail); FAILED(hr))
        throw badInput(modulePath + ": cannot load the effect module: " + detail + " (" +
                       describeHresult(hr) + ")");
    IUnknown* effect = nullptr;
    if (HRESULT hr = module.createEffect(CLSID_VelomarAPO, &effect); FAILED(hr))
        throw badInput(modulePath + ": cannot create the effect: " + describeHresult(hr));
    EffectHost host(effect);
    const HostStream stream{channels, static_cast<FLOAT>(rate), period};
    if (HRESULT hr = host.start(stream); FAILED(hr))
        throw badInput(options.input + ": the effect refuses " + channelsText(input.channels()) +
                       " at " + std::to_string(rate) + " Hz: " + host.failedStep() +
                       " failed with " + describeHresult(hr));
    // Printed only once the effect has accepted the rate, so a refused stream gives the error
    // alone.
    if (rate != effectDesignRate) std::fprintf(stderr, "note: %s\n", otherRateNote(rate).c_str());
    // A second effect of the same module, in mono, tells where the stream's output is processed.
    IUnknown* probeEffect = nullptr;
    if (HRESULT hr = module.createEffect(CLSID_VelomarAPO, &probeEffect); FAILED(hr))
        throw badInput(modulePath + ": cannot create the effect: " + describeHresult(hr));
    // Same rate and period as the stream, so that each probe call covers the same stretch of time
    // as the stream's call.
    EffectHost probeHost(probeEffect);
    if (HRESULT hr = probeHost.start(HostStream{1, static_cast<FLOAT>(rate), period}); FAILED(hr))
        throw badInput(modulePath + ": the effect refuses a mono stream to measure its delay: " +
                       probeHost.failedStep() + " failed with " + describeHresult(hr));
    HostedEffect streamEffect(host), probeStream(probeHost);
    RenderCore core(streamEffect, probeStream, channels, period, rate, options.engineTiming);

    // One period of interleaved samples, reused by every call: 480 frames of stereo are 960
    // floats.
    std::vector<float> in(static_cast<std::size_t>(period) * channels);
    ProgressBar progress(input.frames());
    std::int64_t atFullScale = 0;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        // Checked once per period. Throwing, rather than exiting, lets the destructors remove the
        // temporary file, the effects and the drive.
        if (interruption.requested())
            throw ToolFailure(interruption.exitStatus(),
                              "render interrupted; " + options.output + " not written");
        // After the end of the input nothing more is read; calls with 0 frames go on until call()
        // returns false, which is the loop's normal end.
        const std::int64_t frames = core.inputEnded() ? 0 : input.read(in.data(), period);
        progress.update(core.framesRead() + frames);
        try {
            if (!core.call(in.data(), frames)) break;
        } catch (const RenderStalled& stalled) {
            // Turned into bad input here, where the module's path is known and the option that
            // avoids the alignment can be named.
            throw badInput(modulePath + ": the effect delivered nothing for " +
                           std::to_string(stalled.flushedFrames) +
                           " frames after the input's end; " +
                           "render with --engine-timing to see its stream as it is");
        }
        const float* written = core.output();
        const std::int64_t count = core.outputFrames();
        // Counts samples and not frames, so a stereo frame with both channels at full scale adds
        // 2. The warning at the end therefore divides by frames times channels.
        atFullScale += std::count_if(written, written + count * channels,
                                     [](float v) { return std::fabs(v) >= 1.0f; });
        output.write(written, count);
    }
    // Both effects are stopped before the commit, so that a failing stop also leaves the
    // destination as it was.
    if (HRESULT hr = host.stop(); FAILED(hr))
        throw badInput(modulePath + ": UnlockForProcess failed with " + describeHresult(hr));
    if (HRESULT hr = probeHost.stop(); FAILED(hr))
        throw badInput("UnlockForProcess failed with " + describeHresult(hr));
    const std::int64_t framesRead = core.framesRead();
    const std::int64_t framesWritten = core.framesWritten();
    const std::int64_t delay = core.delayFrames();
    const FileWritten written = output.commit();
    if (!written.backup.empty())
        std::fprintf(stderr, "velomar: %s\n", written.backupNote().c_str());
    // Runs from just before the loop to after the commit, so the speed includes writing the file
    // but not loading the module. 10 s of audio in 0.5 s is reported as 20x.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.finish();

    const double duration = static_cast<double>(framesRead) / rate;
    // A stream on standard output leaves the summary to standard error.
    std::FILE* summary = output.toStandardOutput() ? stderr : stdout;
    std::fprintf(summary,
                 "rendered %s: %.2f s, %s at %d Hz, period %u frames, profile %s, delay %lld "
                 "frames, %s, %.0fx real time\n",
                 output.toStandardOutput() ? "standard output" : options.output.c_str(), duration,
                 channelsText(input.channels()).c_str(), rate, period, profile.formText().c_str(),
                 static_cast<long long>(delay),
                 options.engineTiming ? "as the engine delivers it" : "compensated",
                 seconds > 0 ? duration / seconds : 0.0);
    if (atFullScale > 0)
        std::fprintf(stderr, "warning: %s\n",
                     fullScaleNote(atFullScale, framesWritten * channels).c_str());
    return 0;
}
