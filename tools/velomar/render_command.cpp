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

#include "host/effect_host.h"
#include "host/hresult_text.h"
#include "host/module_loader.h"
#include "tools/velomar/audio_file.h"
#include "tools/velomar/effect_module_path.h"
#include "tools/velomar/interruption.h"
#include "tools/velomar/private_drive.h"
#include "tools/velomar/profile_reading.h"
#include "tools/velomar/render_output.h"
#include "tools/velomar/tool_failure.h"

namespace {

constexpr double defaultPeriodSeconds = 0.01;
constexpr int effectDesignRate = 48000;
constexpr int progressBarWidth = 40;

class ProgressBar {
  public:
    explicit ProgressBar(std::int64_t totalFrames)
        : total(totalFrames), shown(isatty(STDERR_FILENO) == 1) {}

    void update(std::int64_t done) {
        if (!shown || total <= 0) return;
        const int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total));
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
        lastPercent = -1;
    }

  private:
    std::int64_t total;
    bool shown;
    int lastPercent = -1;
};

void refuseSameFile(const std::string& input, const std::string& output) {
    std::error_code error;
    if (output != "-" && std::filesystem::equivalent(input, output, error))
        throw badUsage(output + ": is the input file; rendering into it would destroy the input");
}

std::string channelsText(int channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

}  // namespace

int renderCommand(const RenderOptions& options) {
    refuseSameFile(options.input, options.output);
    AudioFile input = AudioFile::openForReading(options.input);
    const std::int64_t expectedFrames = input.frames() == SF_COUNT_MAX ? -1 : input.frames();
    RenderOutput output(options.output, input.channels(), input.sampleRate(), input.channelMap(),
                        expectedFrames);
    // The effect loads the profile itself; loading it here too refuses what the effect refuses,
    // with the reason, before anything is rendered.
    auto processors = std::make_unique<ChannelProcessors>();
    const ProfileReading profile = options.profile.empty()
                                       ? loadInstalledProfile(*processors)
                                       : loadProfileFile(options.profile, *processors);
    const auto channels = static_cast<UINT32>(input.channels());
    const int rate = input.sampleRate();
    const UINT32 period =
        options.periodFrames != 0
            ? options.periodFrames
            : std::max<UINT32>(1, static_cast<UINT32>(std::lround(rate * defaultPeriodSeconds)));

    // Declared in this order so that the effect goes before its module and the module before
    // the drive it read its profile from; an interruption unwinds through all of them.
    InterruptionWatch interruption;
    std::optional<PrivateDrive> drive;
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
    if (rate != effectDesignRate)
        std::fprintf(stderr,
                     "note: the effect designs its bands for 48000 Hz; this stream is %d Hz\n",
                     rate);

    std::vector<float> in(static_cast<std::size_t>(period) * channels);
    std::vector<float> out(in.size());
    ProgressBar progress(input.frames());
    std::int64_t done = 0;
    const auto started = std::chrono::steady_clock::now();
    while (const std::int64_t frames = input.read(in.data(), period)) {
        if (interruption.requested())
            throw ToolFailure(exitInterrupted,
                              "render interrupted; " + options.output + " not written");
        host.process(in.data(), out.data(), static_cast<UINT32>(frames));
        output.write(out.data(), frames);
        done += frames;
        progress.update(done);
    }
    if (HRESULT hr = host.stop(); FAILED(hr))
        throw badInput(modulePath + ": UnlockForProcess failed with " + describeHresult(hr));
    output.commit();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.finish();

    const double duration = static_cast<double>(done) / rate;
    // A stream on standard output leaves the summary to standard error.
    std::fprintf(output.toStandardOutput() ? stderr : stdout, "rendered %s: %.2f s, %s at %d Hz, period %u frames, profile %s, %.0fx real time\n",
                output.toStandardOutput() ? "standard output" : options.output.c_str(), duration, channelsText(input.channels()).c_str(), rate,
                period, profile.formText().c_str(), seconds > 0 ? duration / seconds : 0.0);
    return 0;
}
