// velomar-raw-host: drives the effect module as the audio engine does, on raw float files, so that
// the Windows build under wine and the native build can be compared sample for sample.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effect/reg_properties.h"
#include "host/effect_host.h"
#include "host/hresult_text.h"
#include "host/module_loader.h"
#include "tools/windows_host/com_apartment.h"
#include "tools/windows_host/live_reload_watch.h"
#include "tools/windows_host/raw_audio_file.h"
#include "tools/windows_host/raw_compare.h"
#include "tools/windows_host/test_signal.h"

namespace {

constexpr int exitSuccess = 0;
// Also returned when compare finds clips that differ and when live sees no acceptable change, so
// scripts can tell these from a wrong command line.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

constexpr const char* usageText =
    "usage:\n"
    "  velomar-raw-host render --channels N --rate HZ --period FRAMES [--module FILE] INPUT "
    "OUTPUT\n"
    "  velomar-raw-host live --channels N --rate HZ --period FRAMES [--module FILE] --ready FILE\n"
    "                        [--seconds S] [--min-change-db DB]\n"
    "  velomar-raw-host signal --channels N --rate HZ --seconds S OUTPUT\n"
    "  velomar-raw-host compare [--tolerance T] A B\n"
    "Files are raw interleaved 32-bit floats. Without --module the effect is created through\n"
    "CoCreateInstance from its registration, where the platform has a COM registry.\n";

// Thrown for a wrong command line and caught in main, which prints the message with the usage text
// and returns exitUsage. It does not derive from std::exception, so it needs its own catch.
struct UsageError {
    std::string message;
};

// Options of the form --name VALUE, in any order, and the positional arguments in order.
struct Arguments {
    // Keyed by the name without its dashes. An option given twice keeps its last value.
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;

    // Starts at index first, so that main can skip the program name and the verb.
    Arguments(int argc, char** argv, int first) {
        for (int i = first; i < argc; ++i) {
            const std::string word = argv[i];
            if (word.rfind("--", 0) == 0) {
                if (i + 1 >= argc) throw UsageError{word + " needs a value"};
                // The next word is taken as the value whatever it looks like, so "--seconds -1"
                // gets as far as the range check in number.
                options[word.substr(2)] = argv[++i];
            } else {
                positional.push_back(word);
            }
        }
    }

    bool has(const std::string& name) const { return options.count(name) != 0; }

    // The value of a required option; throws UsageError when it is absent. Optional ones are asked
    // for with has first, or read through the number overload with a fallback.
    std::string text(const std::string& name) const {
        auto found = options.find(name);
        if (found == options.end()) throw UsageError{"--" + name + " is required"};
        return found->second;
    }

    double number(const std::string& name, double low, double high) const {
        const std::string value = text(name);
        char* end = nullptr;
        const double parsed = std::strtod(value.c_str(), &end);
        // Rejects text with no number in it, text with something after the number such as "48k",
        // and values out of range. The range test is negated so that "nan", which strtod accepts,
        // fails it too.
        if (end == value.c_str() || *end != '\0' || !(parsed >= low && parsed <= high)) {
            throw UsageError{"--" + name + " " + value + ": expected a number from " +
                             std::to_string(low) + " to " + std::to_string(high)};
        }
        return parsed;
    }

    // The fallback is returned as it is, without a range check; a value that was given must still
    // pass one.
    double number(const std::string& name, double low, double high, double fallback) const {
        return has(name) ? number(name, low, high) : fallback;
    }

    UINT32 whole(const std::string& name, double low, double high) const {
        const double parsed = number(name, low, high);
        // Converting to an integer and back changes any fraction: 2.5 becomes 2 and no longer
        // matches. The bounds passed in must fit UINT32, as the conversion is undefined outside
        // its range.
        if (parsed != static_cast<double>(static_cast<UINT32>(parsed))) {
            throw UsageError{"--" + name + " " + text(name) + ": expected a whole number"};
        }
        return static_cast<UINT32>(parsed);
    }

    void expectPositional(std::size_t count) const {
        if (positional.size() != count) {
            throw UsageError{"expected " + std::to_string(count) + " file names, got " +
                             std::to_string(positional.size())};
        }
    }
};

// Reads the three options that render and live share. None has a default, so leaving one out is a
// usage error.
HostStream streamOf(const Arguments& arguments) {
    HostStream stream;
    stream.channels = arguments.whole("channels", 1, 4096);
    stream.framesPerSecond = static_cast<FLOAT>(arguments.number("rate", 10, 384000));
    stream.periodFrames = arguments.whole("period", 1, 1 << 20);
    return stream;
}

// The module, COM and the effect, torn down in the reverse order of their making.
struct EffectSession {
    // The order of these members sets the order of teardown: host goes first, then module, and COM
    // is left last. Keep them in this order.
    ComApartment apartment;
    ApoModule module;
    std::unique_ptr<EffectHost> host;

    // Goes from COM to module to effect to started host, stopping at the first failure with its
    // reason on stderr. The host pointer stays null until the effect exists, so use host and close
    // only after this has returned true.
    bool open(const Arguments& arguments, const HostStream& stream) {
        const HRESULT apartmentStatus = apartment.status();
        if (FAILED(apartmentStatus)) {
            std::fprintf(stderr, "CoInitializeEx failed: %s\n",
                         describeHresult(apartmentStatus).c_str());
            return false;
        }
        // An empty path stands for no --module and leaves it to module.load to do without a file.
        const std::string path = arguments.has("module") ? arguments.text("module") : std::string();
        std::string detail;
        HRESULT hr = module.load(path, &detail);
        if (FAILED(hr)) {
            std::fprintf(stderr, "cannot load the effect module: %s (%s)\n", detail.c_str(),
                         describeHresult(hr).c_str());
            return false;
        }
        IUnknown* effect = nullptr;
        hr = module.createEffect(CLSID_VelomarAPO, &effect);
        if (FAILED(hr)) {
            std::fprintf(stderr, "cannot create the effect: %s\n", describeHresult(hr).c_str());
            return false;
        }
        host = std::make_unique<EffectHost>(effect);
        hr = host->start(stream);
        if (FAILED(hr)) {
            // Starting takes several steps, so the host is asked which of them failed.
            std::fprintf(stderr, "%s failed: %s\n", host->failedStep().c_str(),
                         describeHresult(hr).c_str());
            return false;
        }
        return true;
    }

    // Stops the host explicitly so that a failure can be reported and turned into an exit code.
    // Needs a successful open before it, as it uses host unchecked.
    bool close() {
        const HRESULT hr = host->stop();
        if (FAILED(hr)) {
            std::fprintf(stderr, "%s failed: %s\n", host->failedStep().c_str(),
                         describeHresult(hr).c_str());
            return false;
        }
        return true;
    }
};

// Runs a whole file through the effect. The input is read before the effect is opened, so an
// unreadable file ends the run early, and the output is written only after a successful close, so
// a failed session leaves an existing output file as it was.
int render(const Arguments& arguments) {
    const HostStream stream = streamOf(arguments);
    arguments.expectPositional(2);
    std::string error;
    std::vector<float> input;
    if (!readRawFloats(arguments.positional[0], stream.channels, &input, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitFailure;
    }
    EffectSession session;
    if (!session.open(arguments, stream)) return exitFailure;
    std::vector<float> output(input.size());
    const std::size_t frames = input.size() / stream.channels;
    for (std::size_t frame = 0; frame < frames; frame += stream.periodFrames) {
        // The last period may be short: 1000 frames in periods of 480 are processed as 480, 480
        // and 40.
        const auto count =
            static_cast<UINT32>(std::min<std::size_t>(stream.periodFrames, frames - frame));
        // Frames become sample positions here: with two channels, frame 480 starts at sample 960.
        const std::size_t offset = frame * stream.channels;
        session.host->process(input.data() + offset, output.data() + offset, count);
    }
    if (!session.close()) return exitFailure;
    if (!writeRawFloats(arguments.positional[1], output, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitFailure;
    }
    std::printf("rendered %zu frames of %u channels at %g Hz in periods of %u frames\n", frames,
                stream.channels, static_cast<double>(stream.framesPerSecond), stream.periodFrames);
    return exitSuccess;
}

// Runs the reload watch on a live session, with its report on standard output.
int live(const Arguments& arguments) {
    const HostStream stream = streamOf(arguments);
    arguments.expectPositional(0);
    LiveReloadWatch watch;
    watch.readyPath = arguments.text("ready");
    // The defaults already in watch serve as fallbacks, so they are set in one place, the struct.
    watch.maxSeconds = arguments.number("seconds", 0.1, 600, watch.maxSeconds);
    watch.minChangeDb = arguments.number("min-change-db", 0, 200, watch.minChangeDb);
    EffectSession session;
    if (!session.open(arguments, stream)) return exitFailure;
    const bool changed = watchForReload(*session.host, stream, watch, stdout);
    // Sends the report out before close can write to stderr, so the two appear in order.
    std::fflush(stdout);
    // The session is closed whatever the watch found, and a failed stop fails the run even if the
    // change was good.
    if (!session.close()) return exitFailure;
    return changed ? exitSuccess : exitFailure;
}

// Needs no effect session, and thus neither COM nor the module.
int writeSignal(const Arguments& arguments) {
    const UINT32 channels = arguments.whole("channels", 1, 4096);
    const double rate = arguments.number("rate", 10, 384000);
    const double seconds = arguments.number("seconds", 0.001, 3600);
    arguments.expectPositional(1);
    std::string error;
    if (!writeRawFloats(arguments.positional[0], makeTestSignal(channels, rate, seconds), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitFailure;
    }
    return exitSuccess;
}

int compare(const Arguments& arguments) {
    const double tolerance = arguments.number("tolerance", 0, 1e9, 1e-6);
    arguments.expectPositional(2);
    std::vector<float> a;
    std::vector<float> b;
    std::string error;
    // Read as one channel, since the comparison goes sample by sample and needs no channel count;
    // only a size that is not a whole number of floats is refused. The second file is not opened
    // when the first fails.
    if (!readRawFloats(arguments.positional[0], 1, &a, &error) ||
        !readRawFloats(arguments.positional[1], 1, &b, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitFailure;
    }
    const RawDifference difference = compareRawFloats(a, b);
    // Clips of different length fail whatever the tolerance, even if their common part agrees.
    if (!difference.sameLength) {
        std::printf("%s has %zu samples, %s has %zu\n", arguments.positional[0].c_str(), a.size(),
                    arguments.positional[1].c_str(), b.size());
        return exitFailure;
    }
    std::printf("%zu samples, largest difference %.3g at sample %zu (tolerance %.3g)\n", a.size(),
                difference.largest, difference.worstIndex, tolerance);
    // A difference equal to the tolerance passes. NaN on one side only counts as infinite, so it
    // fails even at the highest tolerance, 1e9.
    return difference.largest <= tolerance ? exitSuccess : exitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usageText, stderr);
        return exitUsage;
    }
    const std::string verb = argv[1];
    try {
        // Built inside the try block because parsing itself can throw UsageError.
        const Arguments arguments(argc, argv, 2);
        if (verb == "render") return render(arguments);
        if (verb == "live") return live(arguments);
        if (verb == "signal") return writeSignal(arguments);
        if (verb == "compare") return compare(arguments);
        // Reached only when no verb matched; thrown so that it takes the same way out as other
        // usage errors.
        throw UsageError{"unknown verb " + verb};
    } catch (const UsageError& error) {
        std::fprintf(stderr, "velomar-raw-host: %s\n%s", error.message.c_str(), usageText);
        return exitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velomar-raw-host: %s\n", error.what());
        return exitFailure;
    }
}
