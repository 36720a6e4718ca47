// Cost of the signal path and of the effect around it. After the run a summary (on standard
// error when the library writes JSON or CSV to standard output) gives every figure with its
// target, each a ratio of cases measured side by side in one run: separate runs of the same code
// differ by a factor of two on a shared machine, ratios of interleaved ones by a few percent.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#if defined(VELOMAR_BENCH_SPEECH)
#include <sndfile.h>
#endif

#include "bench/bench_cases.h"
#include "effect/velomar_apo.h"
#include "platform/apo/audio_media_type.h"
#include "platform/apo/module_objects.h"
#include "processing/conversions.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each signal-path case runs this often and counts its fastest run: on a shared machine single
// runs of the same code differ by a factor of two.
constexpr int signalPathRepetitions = 5;

std::vector<bench::SetUp> theSetUps;
std::string audiogramSource;
std::string profileText;
// Microseconds per channel-second of each signal-path case, and the effect's figures.
std::map<std::string, double> figures;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void reportChannelSeconds(benchmark::State& state, const std::string& name, double elapsed) {
    const double perSecond = elapsed / static_cast<double>(state.iterations());
    // Of several repetitions the fastest, the one least disturbed by the rest of the machine.
    const auto earlier = figures.find(name);
    if (earlier == figures.end() || perSecond * 1e6 < earlier->second)
        figures[name] = perSecond * 1e6;
    // One iteration is one channel-second; inverted, the rate reads as seconds per channel-second.
    state.counters["s_per_channel_s"] = benchmark::Counter(
        1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["times_real_time"] = 1.0 / perSecond;
}

// Runs one channel-second of work per iteration, keeping the compiler from dropping what it
// leaves in result, and records the figure under name.
template <class Work>
void timeChannelSeconds(benchmark::State& state, const std::string& name, const double* result,
                        Work work) {
    const auto start = Clock::now();
    for (auto _ : state) {
        work();
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    reportChannelSeconds(state, name, secondsSince(start));
}

template <class Processor>
void signalPath(benchmark::State& state, const std::string& name, const bench::SetUp& setUp) {
    Processor p;
    bench::configure(p, setUp);
    const std::vector<double> signal = bench::programme();
    std::vector<double> out(signal.size());
    bench::runSecond(p, signal.data(), out.data());
    timeChannelSeconds(state, name, out.data(),
                       [&] { bench::runSecond(p, signal.data(), out.data()); });
}

void filtersOnly(benchmark::State& state) {
    bench::FiltersOnly f;
    f.configure();
    const std::vector<double> signal = bench::programme();
    std::vector<double> out(signal.size());
    timeChannelSeconds(state, "filters_only", out.data(),
                       [&] { f.runSecond(signal.data(), out.data()); });
}

// Two pieces that a prescribed band costs on every sample in any implementation of this design,
// beside the filters: the level and target of each loud sample (one band at about -15 dBFS, where
// every sample is over the knee's lower edge), and the gain recursion of four bands in one vector
// with the linear gains that follow it, without the logarithm.
void levelOfLoudBand(benchmark::State& state) {
    BandCompressor c;
    c.configure(48000.0, -25.0, 1.8, 18.0, 0.005, 0.2);
    const TargetCurve curve = targetCurveOf(c, dbToLinear(c.thresholdDb - c.halfKnee));
    const std::vector<double> band = signals::noise(bench::samplesPerSecond, 0.3, 23);
    std::vector<double> target(band.size());
    const BlockKernels& kernels = blockKernels();
    timeChannelSeconds(state, "parts/level_of_loud_band", target.data(), [&] {
        for (int32_t k = 0; k < bench::samplesPerSecond; k += 128)
            kernels.targets(curve, band.data() + k, target.data() + k, 128);
    });
}

void recursionOfFourBands(benchmark::State& state) {
    BandCompressor compressors[4];
    BandCompressor* smoothed[4];
    std::vector<std::vector<double>> rows(4);
    for (int b = 0; b < 4; ++b) {
        compressors[b].configure(48000.0, -25.0, 1.5 + 0.1 * b, 18.0, 0.005, 0.2);
        smoothed[b] = &compressors[b];
        // Targets of a few dB either way at first; each pass then smooths the linear gains the
        // last one left, targets near 1 dB, all steps narrow enough to carry.
        rows[b] = signals::noise(bench::samplesPerSecond, 10.0, 24 + b);
    }
    const BlockKernels& kernels = blockKernels();
    timeChannelSeconds(state, "parts/recursion_of_four_bands", rows[0].data(), [&] {
        for (int32_t k = 0; k < bench::samplesPerSecond; k += 128) {
            double* lanes[4] = {rows[0].data() + k, rows[1].data() + k, rows[2].data() + k,
                                rows[3].data() + k};
            kernels.smoothToLinear(smoothed, lanes, 4, 128);
        }
    });
}

// Loud noise, then long enough silence for every band's filter state to decay into denormal
// numbers; the figure is the cost of a further channel-second of silence.
template <class Processor>
void silenceAfterNoise(benchmark::State& state, const std::string& name) {
    Processor p;
    bench::configure(p, theSetUps[1]);
    const std::vector<double> loud = signals::noise(bench::samplesPerSecond, 1.0, 22);
    const std::vector<double> silence(bench::samplesPerSecond, 0.0);
    std::vector<double> out(loud.size());
    bench::runSecond(p, loud.data(), out.data());
    for (int second = 0; second < 5; ++second) bench::runSecond(p, silence.data(), out.data());
    timeChannelSeconds(state, name, out.data(),
                       [&] { bench::runSecond(p, silence.data(), out.data()); });
}

// Channel 0 of the example clip of speech, in whole seconds; empty when it cannot be read or is
// not at 48 kHz.
std::vector<double> speechClip;

std::vector<double> readSpeech([[maybe_unused]] const std::string& path) {
#if defined(VELOMAR_BENCH_SPEECH)
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<double> frames(static_cast<size_t>(info.frames) *
                               static_cast<size_t>(info.channels));
    const sf_count_t read = sf_readf_double(file, frames.data(), info.frames);
    sf_close(file);
    if (info.samplerate != bench::samplesPerSecond || read <= 0) return {};
    const size_t seconds = static_cast<size_t>(read) / bench::samplesPerSecond;
    std::vector<double> channel0(seconds * bench::samplesPerSecond);
    for (size_t j = 0; j < channel0.size(); ++j)
        channel0[j] = frames[j * static_cast<size_t>(info.channels)];
    return channel0;
#else
    return {};
#endif
}

// The example clip of speech through the audiogram set-up, one second of it per iteration in turn:
// its sudden onsets and pauses against the steady noise of product/audiogram.
void speech(benchmark::State& state) {
    if (speechClip.empty()) {
        state.SkipWithError("the example clip could not be read at 48 kHz");
        return;
    }
    ChannelProcessor p;
    bench::configure(p, theSetUps[1]);
    const size_t seconds = speechClip.size() / bench::samplesPerSecond;
    std::vector<double> out(bench::samplesPerSecond);
    const auto second = [&](size_t index) {
        return speechClip.data() + index * bench::samplesPerSecond;
    };
    for (size_t index = 0; index < seconds; ++index) bench::runSecond(p, second(index), out.data());
    size_t next = 0;
    timeChannelSeconds(state, "product/speech", out.data(), [&] {
        bench::runSecond(p, second(next), out.data());
        next = (next + 1) % seconds;
    });
}

// The figures of the summary, each a ratio of two cases measured in the same run: one
// channel-second of each case in turn, round after round, each case keeping its fastest second.
// A slow spell of the machine then falls on every case alike instead of on whichever ran in it.
// A case of several seconds (the clip of speech) counts the mean of its seconds' fastest runs.
// The literal chain, some twenty times slower, runs every plainEvery-th round.
constexpr int interleavedRounds = 500;
constexpr int plainEvery = 10;

template <class Processor>
struct InterleavedCase {
    std::string name;
    Processor processor;
    const double* signal;
    size_t seconds;
    size_t next = 0;
    // The fastest run of each second of the signal: a clip's seconds differ in cost, and the
    // figure is their mean, not the cheapest one.
    std::vector<double> fastest;

    // in holds a second's samples: each case reads its second from there, as the effect reads
    // a buffer the engine has just written, so that a clip longer than the caches costs no more
    // than a second that stays in them.
    void runOnce(double* in, double* out) {
        const size_t index = next;
        const double* second = signal + index * bench::samplesPerSecond;
        next = (next + 1) % seconds;
        std::copy(second, second + bench::samplesPerSecond, in);
        const auto start = Clock::now();
        bench::runSecond(processor, in, out);
        fastest[index] = std::min(fastest[index], secondsSince(start));
        benchmark::DoNotOptimize(out);
    }
    double microseconds() const {
        double total = 0.0;
        for (double f : fastest) total += f;
        return total / static_cast<double>(fastest.size()) * 1e6;
    }
};

void interleaved(benchmark::State& state) {
    const std::vector<double> noise = bench::programme();
    const std::vector<double> loud = signals::noise(bench::samplesPerSecond, 1.0, 22);
    const std::vector<double> silence(bench::samplesPerSecond, 0.0);
    std::vector<double> in(bench::samplesPerSecond);
    std::vector<double> out(bench::samplesPerSecond);
    std::vector<InterleavedCase<ChannelProcessor>> cases;
    std::vector<InterleavedCase<plain::ChannelProcessor>> plainCases;
    cases.reserve(6);
    plainCases.reserve(3);
    for (size_t s = 0; s < theSetUps.size(); ++s) {
        cases.push_back({"interleaved/" + theSetUps[s].name, {}, noise.data(), 1, 0, {}});
        bench::configure(cases.back().processor, theSetUps[s]);
        if (theSetUps[s].name == "zeros") continue;
        plainCases.push_back(
            {"interleaved/plain/" + theSetUps[s].name, {}, noise.data(), 1, 0, {}});
        bench::configure(plainCases.back().processor, theSetUps[s]);
    }
    if (!speechClip.empty()) {
        cases.push_back({"interleaved/speech",
                         {},
                         speechClip.data(),
                         speechClip.size() / bench::samplesPerSecond,
                         0,
                         {}});
        bench::configure(cases.back().processor, theSetUps[1]);
    }
    cases.push_back({"interleaved/silence_after_noise", {}, silence.data(), 1, 0, {}});
    bench::configure(cases.back().processor, theSetUps[1]);
    for (auto& c : cases) c.fastest.assign(c.seconds, 1e300);
    for (auto& c : plainCases) c.fastest.assign(c.seconds, 1e300);
    auto& afterNoise = cases.back();
    bench::runSecond(afterNoise.processor, loud.data(), out.data());
    for (int second = 0; second < 5; ++second)
        bench::runSecond(afterNoise.processor, silence.data(), out.data());
    bench::FiltersOnly floor;
    floor.configure();
    double fastestFloor = 1e300;
    for (auto _ : state) {
        for (int round = 0; round < interleavedRounds; ++round) {
            const auto start = Clock::now();
            floor.runSecond(noise.data(), out.data());
            fastestFloor = std::min(fastestFloor, secondsSince(start));
            for (auto& c : cases) c.runOnce(in.data(), out.data());
            if (round % plainEvery == 0) {
                for (auto& c : plainCases) c.runOnce(in.data(), out.data());
            }
        }
    }
    figures["interleaved/filters_only"] = fastestFloor * 1e6;
    for (const auto& c : cases) figures[c.name] = c.microseconds();
    for (const auto& c : plainCases) figures[c.name] = c.microseconds();
}

// A private drive C holding the profile, as the platform stand-in maps it.
class ProfileDrive {
  public:
    ProfileDrive() {
        root = std::filesystem::temp_directory_path() /
               ("velomar-bench-" + std::to_string(static_cast<long>(::getpid())));
        const auto folder = root / "ProgramData" / "Velomar Workspace";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "configuration.txt", std::ios::binary) << profileText;
        setenv("VELOMAR_DRIVE_C", root.c_str(), 1);
    }
    ~ProfileDrive() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ProfileDrive(const ProfileDrive&) = delete;
    ProfileDrive& operator=(const ProfileDrive&) = delete;

  private:
    std::filesystem::path root;
};

// A locked stereo effect with buffers of a period's frames (480 unless told), made and driven as
// the engine does.
class StereoEffect {
  public:
    explicit StereoEffect(int32_t periodFrames = bench::period)
        : frames(periodFrames),
          input(2 * static_cast<size_t>(periodFrames)),
          output(2 * static_cast<size_t>(periodFrames)) {
        void* memory = ::operator new(sizeof(VelomarAPO), std::nothrow);
        std::memset(memory, 0, sizeof(VelomarAPO));
        effect = new (memory) VelomarAPO(nullptr);
        g_objectCount.fetch_add(1);
        const UNCOMPRESSEDAUDIOFORMAT format{APO_FORMAT_IEEE_FLOAT, 2, 4, 32, 48000.0f, 0};
        CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &mediaType);
        APO_CONNECTION_DESCRIPTOR inDescriptor{
            APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(input.data()),
            frameCount(), mediaType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        APO_CONNECTION_DESCRIPTOR outDescriptor{
            APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(output.data()),
            frameCount(), mediaType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        APO_CONNECTION_DESCRIPTOR* in[] = {&inDescriptor};
        APO_CONNECTION_DESCRIPTOR* out[] = {&outDescriptor};
        locked = static_cast<IAudioProcessingObjectConfiguration*>(effect)->LockForProcess(
                     1, in, 1, out) == S_OK;
        inProperty = {reinterpret_cast<UINT_PTR>(input.data()), frameCount(), BUFFER_VALID,
                      APO_CONNECTION_PROPERTY_SIGNATURE};
        outProperty = {reinterpret_cast<UINT_PTR>(output.data()), 0, BUFFER_INVALID,
                       APO_CONNECTION_PROPERTY_SIGNATURE};
    }
    ~StereoEffect() {
        if (locked) static_cast<IAudioProcessingObjectConfiguration*>(effect)->UnlockForProcess();
        effect->NonDelegatingRelease();
        if (mediaType != nullptr) mediaType->Release();
    }
    StereoEffect(const StereoEffect&) = delete;
    StereoEffect& operator=(const StereoEffect&) = delete;

    void fill(const std::vector<double>& signal, size_t& offset) {
        for (int32_t j = 0; j < frames; ++j) {
            input[2 * j] = static_cast<float>(signal[offset]);
            input[2 * j + 1] = static_cast<float>(signal[(offset + 24000) % signal.size()]);
            offset = (offset + 1) % signal.size();
        }
    }
    void process() {
        inProperty.u32ValidFrameCount = frameCount();
        inProperty.u32BufferFlags = BUFFER_VALID;
        APO_CONNECTION_PROPERTY* in[] = {&inProperty};
        APO_CONNECTION_PROPERTY* out[] = {&outProperty};
        static_cast<IAudioProcessingObjectRT*>(effect)->APOProcess(1, in, 1, out);
    }

    VelomarAPO* effect = nullptr;
    bool locked = false;

  private:
    UINT32 frameCount() const { return static_cast<UINT32>(frames); }

    int32_t frames;
    IAudioMediaType* mediaType = nullptr;
    std::vector<float> input;
    std::vector<float> output;
    APO_CONNECTION_PROPERTY inProperty{};
    APO_CONNECTION_PROPERTY outProperty{};
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

// Every call is timed on the wall clock and on the thread's own processor clock: a call whose
// wall time is far above its processor time was preempted or stalled by the machine, not slow in
// itself. Every call counts, as the engine makes them, whether it runs a block or not; only the
// first calls after the lock are left out as warm-up, when the thread's stack and the caches are
// first touched. Figures go under prefix.
void apoProcess(benchmark::State& state, int32_t frames, const std::string& prefix) {
    ProfileDrive drive;
    StereoEffect stereo(frames);
    if (!stereo.locked) {
        state.SkipWithError("LockForProcess failed");
        return;
    }
    const std::vector<double> signal = bench::programme();
    const int warmUpCalls = 48000 / frames;
    size_t offset = 0;
    int call = 0;
    double firstCall = 0.0;
    std::vector<double> wall;
    std::vector<double> cpu;
    wall.reserve(state.max_iterations);
    cpu.reserve(state.max_iterations);
    for (auto _ : state) {
        stereo.fill(signal, offset);
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        stereo.process();
        const double elapsed = secondsSince(start);
        const double cpuElapsed = threadCpuSeconds() - cpuStart;
        state.SetIterationTime(elapsed);
        if (call == 0) firstCall = elapsed;
        if (call >= warmUpCalls) {
            wall.push_back(elapsed);
            cpu.push_back(cpuElapsed);
        }
        ++call;
    }
    double total = 0.0;
    for (double t : wall) total += t;
    const double mean = wall.empty() ? 0.0 : total / static_cast<double>(wall.size());
    const double worst = wall.empty() ? 0.0 : *std::max_element(wall.begin(), wall.end());
    const double worstCpu = cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end());
    figures[prefix + "_first_us"] = firstCall * 1e6;
    figures[prefix + "_mean_us"] = mean * 1e6;
    figures[prefix + "_median_us"] = percentile(wall, 0.5) * 1e6;
    figures[prefix + "_p99_us"] = percentile(wall, 0.99) * 1e6;
    figures[prefix + "_p999_us"] = percentile(wall, 0.999) * 1e6;
    figures[prefix + "_worst_us"] = worst * 1e6;
    figures[prefix + "_cpu_median_us"] = percentile(cpu, 0.5) * 1e6;
    figures[prefix + "_cpu_p99_us"] = percentile(cpu, 0.99) * 1e6;
    figures[prefix + "_cpu_p999_us"] = percentile(cpu, 0.999) * 1e6;
    figures[prefix + "_cpu_worst_us"] = worstCpu * 1e6;
    figures[prefix + "_counted_calls"] = static_cast<double>(wall.size());
    state.counters["mean_us"] = mean * 1e6;
    state.counters["p99_us"] = figures[prefix + "_p99_us"];
    state.counters["median_us"] = figures[prefix + "_median_us"];
    state.counters["worst_us"] = worst * 1e6;
}

// Two locked stereo effects driven through APOProcess in 480-frame calls, round after round:
// one with cycles of 0.5 s of noise then 7.5 s of digital silence, one with 8 s of noise. Each
// keeps its fastest cycle; the ratio of the two is measured in one run.
constexpr int silenceCycleRounds = 12;

void silenceThroughEffect(benchmark::State& state) {
    ProfileDrive drive;
    StereoEffect quiet;
    StereoEffect steady;
    if (!quiet.locked || !steady.locked) {
        state.SkipWithError("LockForProcess failed");
        return;
    }
    constexpr size_t cycle = 8 * bench::samplesPerSecond;
    const std::vector<double> noise = bench::programme();
    std::vector<double> noiseThenSilence(cycle, 0.0);
    std::copy(noise.begin(), noise.begin() + bench::samplesPerSecond / 2, noiseThenSilence.begin());
    // Only the calls are timed, not the filling of the engine's buffer.
    const auto runCycle = [](StereoEffect& e, const std::vector<double>& signal, size_t& offset) {
        double elapsed = 0.0;
        for (size_t done = 0; done < cycle; done += bench::period) {
            e.fill(signal, offset);
            const auto start = Clock::now();
            e.process();
            elapsed += secondsSince(start);
        }
        return elapsed;
    };
    size_t quietOffset = 0;
    size_t steadyOffset = 0;
    double fastestQuiet = 1e300;
    double fastestSteady = 1e300;
    runCycle(quiet, noiseThenSilence, quietOffset);
    runCycle(steady, noise, steadyOffset);
    for (auto _ : state) {
        for (int round = 0; round < silenceCycleRounds; ++round) {
            fastestQuiet = std::min(fastestQuiet, runCycle(quiet, noiseThenSilence, quietOffset));
            fastestSteady = std::min(fastestSteady, runCycle(steady, noise, steadyOffset));
        }
    }
    figures["apo_noise_then_silence_us"] = fastestQuiet * 1e6;
    figures["apo_noise_8s_us"] = fastestSteady * 1e6;
    state.counters["ratio"] = fastestQuiet / fastestSteady;
}

// processingLock held for one reload, file reading included, as the watcher holds it.
void reloadUnderLock(benchmark::State& state) {
    ProfileDrive drive;
    StereoEffect stereo;
    if (!stereo.locked) {
        state.SkipWithError("LockForProcess failed");
        return;
    }
    double worst = 0.0;
    double total = 0.0;
    bool loaded = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            std::lock_guard<std::mutex> guard(stereo.effect->processingLock);
            loaded = stereo.effect->loadProfile() && loaded;
        }
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        total += elapsed;
        worst = std::max(worst, elapsed);
    }
    if (!loaded) state.SkipWithError("the profile did not load");
    figures["reload_mean_us"] = total / static_cast<double>(state.iterations()) * 1e6;
    figures["reload_worst_us"] = worst * 1e6;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["mean_pct_of_period"] =
        100.0 * total / static_cast<double>(state.iterations()) / bench::periodSeconds;
}

size_t heapInUse() {
    return mallinfo2().uordblks;
}

// Heap bytes one locked stereo effect holds (its watcher's included), and after 1000 reloads.
void effectMemory(benchmark::State& state) {
    ProfileDrive drive;
    for (auto _ : state) {
        const size_t before = heapInUse();
        StereoEffect stereo;
        const size_t locked = heapInUse();
        for (int reload = 0; reload < 1000; ++reload) {
            std::lock_guard<std::mutex> guard(stereo.effect->processingLock);
            stereo.effect->loadProfile();
        }
        const size_t reloaded = heapInUse();
        figures["bytes_per_instance"] = static_cast<double>(locked - before);
        figures["bytes_after_1000_reloads"] = static_cast<double>(reloaded - before);
        state.counters["bytes_per_instance"] = static_cast<double>(locked - before);
        state.counters["bytes_after_1000_reloads"] = static_cast<double>(reloaded - before);
    }
}

// The effect memory a locked stereo instance held when these targets were set (353.5 to 353.6 kB
// from run to run, the heap's own rounding), in bytes.
constexpr double memoryTargetBytes = 353700.0;

void printSummary(std::FILE* to) {
    auto figure = [](const std::string& name) {
        const auto found = figures.find(name);
        return found == figures.end() ? 0.0 : found->second;
    };
    const double floor = figure("interleaved/filters_only");
    const double noise = figure("interleaved/audiogram");
    std::fprintf(to, "\nVelomar signal path, microseconds per channel-second of 48 kHz audio\n");
    std::fprintf(to, "audiogram set-up: %s\n", audiogramSource.c_str());
    std::fprintf(to,
                 "interleaved, fastest of %d rounds (the literal chain of %d): filters_only %.1f; "
                 "product zeros %.1f, audiogram %.1f, age60 %.1f, speech %.1f, silence after "
                 "loud noise %.1f; plain audiogram %.1f, age60 %.1f\n",
                 interleavedRounds, interleavedRounds / plainEvery, floor,
                 figure("interleaved/zeros"), noise, figure("interleaved/age60"),
                 figure("interleaved/speech"), figure("interleaved/silence_after_noise"),
                 figure("interleaved/plain/audiogram"), figure("interleaved/plain/age60"));
    std::fprintf(to, "product ÷ filters_only: zeros %.2f, audiogram %.2f, age60 %.2f\n",
                 figure("interleaved/zeros") / floor, noise / floor,
                 figure("interleaved/age60") / floor);
    // Each figure a ratio of two cases of one run, beside its target.
    struct Row {
        const char* name;
        double value;
        const char* unit;
        bool atLeast;
        double target;
    };
    const auto callRatio = [&](const std::string& prefix) {
        const double median = figure(prefix + "_median_us");
        return median > 0.0 ? figure(prefix + "_p99_us") / median : 0.0;
    };
    const double quiet = figure("apo_noise_then_silence_us");
    const double steady = figure("apo_noise_8s_us");
    const Row rows[] = {
        {"plain ÷ product, audiogram, noise", figure("interleaved/plain/audiogram") / noise, "x",
         true, 21.0},
        {"plain ÷ product, age 60, noise",
         figure("interleaved/plain/age60") / figure("interleaved/age60"), "x", true, 18.0},
        {"speech ÷ noise, audiogram", figure("interleaved/speech") / noise, "x", false, 1.08},
        {"0.5 s noise + 7.5 s silence ÷ 8 s noise (APOProcess, 480)",
         steady > 0.0 ? quiet / steady : 0.0, "x", false, 0.2},
        {"32-frame calls: 99th percentile ÷ median", callRatio("apo32"), "x", false, 3.0},
        {"480-frame calls: 99th percentile ÷ median", callRatio("apo"), "x", false, 2.5},
        {"effect memory per locked stereo instance", figure("bytes_per_instance") / 1000.0, " kB",
         false, memoryTargetBytes / 1000.0},
    };
    std::fprintf(to, "%-60s %10s %12s %s\n", "figure", "measured", "target", "");
    for (const Row& r : rows) {
        if (!(r.value > 0.0)) {
            std::fprintf(to, "%-60s %10s\n", r.name, "not run");
            continue;
        }
        const bool met = r.atLeast ? r.value >= r.target : r.value <= r.target;
        std::fprintf(to, "%-60s %9.3f%s %s %7.3f%s %s\n", r.name, r.value, r.unit,
                     r.atLeast ? ">=" : "<=", r.target, r.unit, met ? "met" : "NOT MET");
    }
    std::fprintf(to, "%-60s %10s %s\n", "the DLL under wine ÷ native, product, audiogram", "apart",
                 "<= 1.20x: velomar_bench_win.exe under wine beside this run's audiogram figure");
    std::fprintf(to,
                 "silence: %.0f us per 8 s of stereo after 0.5 s of noise, %.0f us per 8 s of "
                 "noise\n",
                 quiet, steady);
    for (const auto& [prefix, frames] : {std::pair<std::string, int>{"apo", 480}, {"apo32", 32}}) {
        const auto apo = [&](const char* name) { return figure(prefix + "_" + name); };
        std::fprintf(to,
                     "APOProcess, stereo, %d frames, every one of %.0f calls after warm-up: wall "
                     "clock median %.2f us, mean %.2f us, 99 %% %.2f us, 99.9 %% %.2f us, worst "
                     "%.2f us; thread processor time median %.2f us, 99 %% %.2f us, worst %.2f "
                     "us; first call after the lock %.2f us\n",
                     frames, apo("counted_calls"), apo("median_us"), apo("mean_us"), apo("p99_us"),
                     apo("p999_us"), apo("worst_us"), apo("cpu_median_us"), apo("cpu_p99_us"),
                     apo("cpu_worst_us"), apo("first_us"));
    }
    std::fprintf(to,
                 "reload under processingLock: mean %.1f us (%.3f %% of 10 ms), worst %.1f us "
                 "(%.3f %%)\n",
                 figure("reload_mean_us"), figure("reload_mean_us") / 100.0,
                 figure("reload_worst_us"), figure("reload_worst_us") / 100.0);
    std::fprintf(to,
                 "effect memory: %.0f bytes per locked stereo instance, %.0f after 1000 "
                 "reloads\n",
                 figure("bytes_per_instance"), figure("bytes_after_1000_reloads"));
}

// A signal-path case: milliseconds per channel-second, run signalPathRepetitions times, with the
// fastest run among the statistics as well.
void repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Repetitions(signalPathRepetitions)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

bool writesMachineFormat(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--benchmark_format=json" || argument == "--benchmark_format=csv")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool machineFormat = writesMachineFormat(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const std::string example = std::string(VELOMAR_EXAMPLES_DIR) + "/audiogram-sloping.txt";
    const HearingLevels audiogram = bench::audiogramLevels(example, audiogramSource);
    theSetUps = bench::setUps(audiogram);
    speechClip = readSpeech(std::string(VELOMAR_EXAMPLES_DIR) + "/speech.flac");
    {
        std::ifstream file(example, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        profileText =
            file ? text.str()
                 : "AUDIOGRAM\n20 30 40 50 60 0 20 30 40 50 60 0\n0 0 0 0 0 0 0 0 0 0 0 0\n";
    }

    for (const bench::SetUp& s : theSetUps) {
        benchmark::RegisterBenchmark(("plain/" + s.name).c_str(), [s](benchmark::State& state) {
            signalPath<plain::ChannelProcessor>(state, "plain/" + s.name, s);
        })->Apply(repeated);
        benchmark::RegisterBenchmark(("product/" + s.name).c_str(), [s](benchmark::State& state) {
            signalPath<ChannelProcessor>(state, "product/" + s.name, s);
        })->Apply(repeated);
    }
    benchmark::RegisterBenchmark("filters_only", filtersOnly)->Apply(repeated);
    benchmark::RegisterBenchmark("parts/level_of_loud_band", levelOfLoudBand)->Apply(repeated);
    benchmark::RegisterBenchmark("parts/recursion_of_four_bands", recursionOfFourBands)
        ->Apply(repeated);
    benchmark::RegisterBenchmark("product/speech", speech)->Apply(repeated);
    benchmark::RegisterBenchmark("product/silence_after_noise", [](benchmark::State& state) {
        silenceAfterNoise<ChannelProcessor>(state, "product/silence_after_noise");
    })->Apply(repeated);
    benchmark::RegisterBenchmark("plain/silence_after_noise", [](benchmark::State& state) {
        silenceAfterNoise<plain::ChannelProcessor>(state, "plain/silence_after_noise");
    })->Apply(repeated);
    benchmark::RegisterBenchmark("apo_process/stereo_480",
                                 [](benchmark::State& state) { apoProcess(state, 480, "apo"); })
        ->UseManualTime()
        ->Iterations(20000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("apo_process/stereo_32",
                                 [](benchmark::State& state) { apoProcess(state, 32, "apo32"); })
        ->UseManualTime()
        ->Iterations(96000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("reload_under_lock/audiogram", reloadUnderLock)
        ->UseManualTime()
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("effect_memory", effectMemory)->Iterations(1);
    benchmark::RegisterBenchmark("apo_process/silence_after_noise", silenceThroughEffect)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("interleaved", interleaved)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);

    benchmark::RunSpecifiedBenchmarks();
    printSummary(machineFormat ? stderr : stdout);
    benchmark::Shutdown();
    return 0;
}
