/*
 * Checks the samples of the render command against the same signal path driven directly in the
 * test. signalPath takes the input apart by channel and feeds it in periods to ChannelProcessor,
 * or to a plain model of the framing for channels past the fifth, and the results must match to
 * the bit. The cases vary rate, channel count, period, profile source and input format, with and
 * without --engine-timing. The same framing model predicts which frames stay silent, and from that
 * the delay which the default mode removes. Later tests cover clean-up of temporary folders and
 * the command's notes and warnings.
 */
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "processing/channel_framing.h"
#include "processing/channel_processor.h"
#include "tests/tool/audio_fixture.h"
#include "tests/tool/tool_runner.h"

namespace {

// The framing every channel shares, without any processing: whole blocks of 512 go to the
// output queue, and a call gets its samples back only when that many are waiting.
struct FramingReference {
    // waiting holds input that does not yet fill a block, ready holds finished blocks not yet
    // handed out. received counts the samples of earlier calls, and delivering stays true once the
    // first output has been given.
    std::vector<double> waiting, ready;
    std::int64_t received = 0;
    bool delivering = false;
    void processSamples(const double* src, double* dst, std::int32_t n) {
        // This is decided before the current call is counted, so the delay has to be covered by
        // earlier calls. Once output has begun the test is skipped, and a short last call, with a
        // delay of its own, cannot stop the flow.
        const bool waited = delivering || received >= framingDelay(n);
        received += n;
        waiting.insert(waiting.end(), src, src + n);
        // With calls of 480, the first leaves 480 waiting and no block; the second makes 960, of
        // which 512 move on and 448 stay.
        while (waiting.size() >= 512) {
            ready.insert(ready.end(), waiting.begin(), waiting.begin() + 512);
            waiting.erase(waiting.begin(), waiting.begin() + 512);
        }
        // On this path dst is left untouched, so the caller must have cleared it to get silence. A
        // call gets either its full n samples or none.
        if (ready.size() < static_cast<std::size_t>(n) || !waited) return;
        delivering = true;
        std::copy(ready.begin(), ready.begin() + n, dst);
        ready.erase(ready.begin(), ready.begin() + n);
    }
};

// What the engine's effect must give: channels 0 to 4 through their processors, set up as a
// profile load sets them up, the rest framed alike but unchanged; one call per period.
template <typename Channel>
void renderChannel(Channel& channel, const Audio& input, int c, std::uint32_t period,
                   std::vector<float>& output) {
    const std::int64_t frames = input.frames();
    std::vector<double> src(period), dst(period);
    for (std::int64_t start = 0; start < frames; start += period) {
        // The last call is short when the period does not divide the length: 12000 frames in
        // periods of 5000 make calls of 5000, 5000 and 2000.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(period, frames - start));
        for (std::int32_t j = 0; j < n; ++j)
            src[static_cast<std::size_t>(j)] =
                input.samples[static_cast<std::size_t>((start + j) * input.channels + c)];
        // A call that delivers nothing does not write to dst; without the clearing, the samples of
        // the period before would be repeated.
        std::fill(dst.begin(), dst.end(), 0.0);
        channel.processSamples(src.data(), dst.data(), n);
        for (std::int32_t j = 0; j < n; ++j)
            output[static_cast<std::size_t>((start + j) * input.channels + c)] =
                static_cast<float>(dst[static_cast<std::size_t>(j)]);
    }
}

// A null level set means that the ear has no audiogram, and its channel is then set up for the age
// like channels 2 to 4.
std::vector<float> signalPath(const Audio& input, std::uint32_t period, const HearingLevels* left,
                              const HearingLevels* right, double age) {
    std::vector<float> output(input.samples.size());
    for (int c = 0; c < input.channels; ++c) {
        if (c >= 5) {
            FramingReference framing;
            renderChannel(framing, input, c, period, output);
            continue;
        }
        // Each channel gets a fresh processor, so no filter state passes between channels. The
        // design rate is 48000 whatever the input's rate, which is why the tool prints a note at
        // other rates.
        ChannelProcessor processor{};
        if (c == 0 && left != nullptr)
            processor.configure(48000.0, *left);
        else if (c == 1 && right != nullptr)
            processor.configure(48000.0, *right);
        else
            processor.configureForAge(48000.0, age);
        renderChannel(processor, input, c, period, output);
    }
    return output;
}

enum class ProfileSource { file, installed, none };

// period is the value that the tool must report and that drives the reference; periodOption is
// what is typed, if anything.
struct RenderCase {
    const char* name;
    int rate;
    int channels;
    std::uint32_t periodOption;  // 0: the default
    std::uint32_t period;        // the period the render must use
    ProfileSource source;
    const char* profile;
    const char* formText;
    int fileFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;  // of the input
};

// Test names in listings show the case, not its bytes.
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr char audiogram[] =
    "AUDIOGRAM\n10 20 30 40 50 60 15 25 35 45 55 65\n0 0 0 0 0 0 0 0 0 0 0 0\n";
constexpr char age70[] = "AGE\n70\n0\n";

// The default period is ten milliseconds: 480 frames at 48000 Hz and 441 at 44100 Hz. Seven
// channels reach the two that are framed but not processed. A period of 8192 is 16 whole blocks of
// 512, while 5000 leaves 392 samples over after nine blocks.
const RenderCase renderCases[] = {
    {"StereoAt48kHzInTenMillisecondPeriods", 48000, 2, 0, 480, ProfileSource::file, audiogram,
     "audiogram"},
    {"SevenChannelsAt44100Hz", 44100, 7, 0, 441, ProfileSource::file, audiogram, "audiogram"},
    {"MonoInPeriodsOfAHundredFrames", 48000, 1, 100, 100, ProfileSource::file, audiogram,
     "audiogram"},
    {"PeriodsLongerThanTheProcessorQueues", 48000, 2, 5000, 5000, ProfileSource::file, audiogram,
     "audiogram"},
    {"PeriodsOfAWholeNumberOfBlocks", 48000, 2, 8192, 8192, ProfileSource::file, audiogram,
     "audiogram"},
    {"InstalledAgeProfile", 48000, 2, 0, 480, ProfileSource::installed, age70, "age 70"},
    {"NoProfileAnywhere", 48000, 2, 0, 480, ProfileSource::none, "", "none: age-18 default"},
    {"FloatWavInput", 44100, 3, 0, 441, ProfileSource::file, audiogram, "audiogram",
     SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"FlacOf24BitsInput", 48000, 2, 0, 480, ProfileSource::file, audiogram, "audiogram",
     SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
};

class RenderTest : public ToolTest, public ::testing::WithParamInterface<RenderCase> {
  protected:
    // The name follows the container bits of the format, so that the file's extension agrees with
    // its contents.
    std::filesystem::path input() const {
        return file((GetParam().fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "in.flac"
                                                                                   : "in.wav");
    }
    void SetUp() override {
        ToolTest::SetUp();
        const RenderCase& c = GetParam();
        // The input lasts a quarter of a second: 12000 frames at 48000 Hz, 11025 at 44100 Hz.
        writeFixture(input(), c.channels, c.rate, c.rate / 4, c.fileFormat);
        // For ProfileSource::none nothing is written, which leaves the tool to its default of age
        // 18.
        if (c.source == ProfileSource::file) {
            writeText(file("profile.txt"), c.profile);
        } else if (c.source == ProfileSource::installed) {
            std::filesystem::create_directories(installedProfile().parent_path());
            writeText(installedProfile(), c.profile);
        }
    }
    // Renders the case's input into output, with the given options besides the case's own.
    ToolRun render(const std::filesystem::path& output,
                   const std::vector<std::string>& options) const {
        const RenderCase& c = GetParam();
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), options.begin(), options.end());
        // An installed profile is left for the tool to find by itself, so the option is added for
        // a profile file alone.
        if (c.source == ProfileSource::file)
            args.insert(args.end(), {"--profile", file("profile.txt").string()});
        if (c.periodOption != 0)
            args.insert(args.end(), {"--period", std::to_string(c.periodOption)});
        args.insert(args.end(), {input().string(), output.string()});
        return run(args);
    }
    // The signal path the case's profile sets up, driven in calls of period frames.
    std::vector<float> expected(const Audio& in, std::uint32_t period) const {
        const RenderCase& c = GetParam();
        // The first five levels of each ear in the audiogram text land at indexes 2 to 6, and the
        // other places stay 0. The sixth number of each ear, 60 and 65, is not used.
        const HearingLevels left = {0, 0, 10, 20, 30, 40, 50, 0, 0};
        const HearingLevels right = {0, 0, 15, 25, 35, 45, 55, 0, 0};
        const bool fromAudiogram = c.source == ProfileSource::file;
        // With an audiogram the age of 18 still matters: channels 2 to 4 are set up with it.
        const double age = c.source == ProfileSource::installed ? 70.0 : 18.0;
        return signalPath(in, period, fromAudiogram ? &left : nullptr,
                          fromAudiogram ? &right : nullptr, age);
    }
};

// Where the framing, fed calls of period frames, has processed samples to give: false for the
// frames it leaves silent. Calls are made for frames frames, the last one short as in a render.
std::vector<bool> framedFrames(std::uint32_t period, std::int64_t frames) {
    // The framing passes values through unchanged, so an input of ones comes out as 1 where a
    // frame was delivered and stays 0 where it was not.
    FramingReference framing;
    std::vector<bool> processed;
    std::vector<double> ones(period, 1.0), out(period);
    for (std::int64_t start = 0; start < frames; start += period) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(period, frames - start));
        std::fill(out.begin(), out.end(), 0.0);
        framing.processSamples(ones.data(), out.data(), n);
        for (std::int32_t j = 0; j < n; ++j)
            processed.push_back(out[static_cast<std::size_t>(j)] != 0.0);
    }
    return processed;
}

TEST_P(RenderTest, OutputIsTheSignalPathDrivenDirectlyWithTheSameFraming) {
    const RenderCase& c = GetParam();
    const ToolRun run = render(file("out.wav"), {"--engine-timing"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("period " + std::to_string(c.period) + " frames"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string("profile ") + c.formText), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("frames, as the engine delivers it"), std::string::npos) << run.out;
    // Two truth values are compared, so the note must appear at other rates and must be absent at
    // 48000 Hz.
    EXPECT_EQ(run.err.find("designs its bands for 48000 Hz") != std::string::npos, c.rate != 48000)
        << run.err;

    const Audio in = readAudio(input());
    const Audio output = readAudio(file("out.wav"));
    EXPECT_EQ(output.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    EXPECT_TRUE((output.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                (output.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX)
        << std::hex << output.format;
    EXPECT_EQ(output.rate, c.rate);
    ASSERT_EQ(output.channels, c.channels);
    // Equal sizes are asserted first, because the loop below indexes the output by the reference's
    // length.
    ASSERT_EQ(output.samples.size(), in.samples.size());

    const std::vector<float> engine = expected(in, c.period);
    bool heard = false;
    for (std::size_t i = 0; i < engine.size(); ++i) {
        // Equality is exact, with no tolerance. The assertion stops at the first difference, which
        // keeps one shifted frame from producing thousands of failures.
        ASSERT_EQ(output.samples[i], engine[i])
            << "frame " << i / c.channels << ", channel " << i % c.channels;
        heard |= engine[i] != 0.0f;
    }
    // Two silent streams would match as well, so at least one sample must differ from zero.
    EXPECT_TRUE(heard);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_TRUE(entry.path().filename().string()[0] != '.') << entry.path();
}

TEST_P(RenderTest, ByDefaultOutputIsTheEngineStreamLessItsDelayAndWithItsTail) {
    const RenderCase& c = GetParam();
    ASSERT_EQ(render(file("engine.wav"), {"--engine-timing"}).status, 0);
    const ToolRun run = render(file("aligned.wav"), {});
    ASSERT_EQ(run.status, 0) << run.err;
    const Audio in = readAudio(input());
    const Audio engine = readAudio(file("engine.wav"));
    const Audio aligned = readAudio(file("aligned.wav"));
    ASSERT_EQ(aligned.channels, c.channels);
    ASSERT_EQ(aligned.frames(), in.frames());

    // The delay said is the framing's silence in whole periods.
    const std::vector<bool> wholePeriods = framedFrames(c.period, 64 * std::int64_t{c.period});
    const std::int64_t delay = std::count(wholePeriods.begin(), wholePeriods.end(), false);
    EXPECT_NE(run.out.find("delay " + std::to_string(delay) + " frames, compensated"),
              std::string::npos)
        << run.out;
    // This map covers the real input, short last call included, and so fits the engine's stream
    // frame by frame.
    const std::vector<bool> processed = framedFrames(c.period, in.frames());

    // Every processed frame of the engine's stream comes out in order, the delay removed.
    const auto frame = [&](const Audio& audio, std::int64_t j) {
        return std::vector<float>(audio.samples.begin() + j * c.channels,
                                  audio.samples.begin() + (j + 1) * c.channels);
    };
    // next is the place in the aligned output. It moves on only for delivered frames, so silent
    // ones are skipped wherever they fall.
    std::int64_t next = 0;
    for (std::int64_t j = 0; j < engine.frames(); ++j)
        if (processed[static_cast<std::size_t>(j)]) {
            ASSERT_EQ(frame(aligned, next), frame(engine, j)) << "engine frame " << j;
            ++next;
        }
    // This makes sure that the loop compared enough: the frames missing from the engine's stream
    // may come to the delay and one period at most.
    EXPECT_GE(next, in.frames() - delay - c.period);

    // And the tail the engine's stream cuts is there: the input with silence after it, processed
    // in calls of one block, which the framing delivers at once.
    Audio padded = in;
    // The added samples are zeros: 8192 frames, or 16 blocks, of silence to push the tail out.
    padded.samples.resize(padded.samples.size() + 8192 * static_cast<std::size_t>(c.channels));
    // Calls of 512 fill exactly one block each, so frame j of this result belongs to frame j of
    // the input. The comparison relies on the processing not depending on how the calls are cut.
    const std::vector<float> whole = expected(padded, 512);
    for (std::int64_t j = next; j < in.frames(); ++j)
        ASSERT_EQ(frame(aligned, j), std::vector<float>(whole.begin() + j * c.channels,
                                                        whole.begin() + (j + 1) * c.channels))
            << "frame " << j;
}

INSTANTIATE_TEST_SUITE_P(Streams, RenderTest, ::testing::ValuesIn(renderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, RenderRemovesTheDriveItMadeForItsProfile) {
    writeFixture(file("in.wav"), 1, 48000, 4800);
    writeText(file("profile.txt"), audiogram);
    // A private TMPDIR, empty at the start, makes anything that the render leaves behind visible.
    const std::filesystem::path temporary = file("tmp");
    std::filesystem::create_directory(temporary);
    const ToolRun run = runTool({"render", "--profile", file("profile.txt").string(),
                                 file("in.wav").string(), file("out.wav").string()},
                                {{"VELOMAR_DRIVE_C", drive}, {"TMPDIR", temporary.string()}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    // A profile named for one render must not end up as the installed one.
    EXPECT_FALSE(std::filesystem::exists(installedProfile()));
}

}  // namespace

namespace {

// A square wave of amplitude peak, every channel alike.
void writeSquare(const std::filesystem::path& path, int rate, std::int64_t frames, float peak) {
    // ASSERT_NE returns from this helper and not from the calling test, and it needs a function
    // that returns void. libsndfile wants the format, rate and channels filled in before a file is
    // opened for writing.
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* wav = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(wav, nullptr);
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    // i / 2 turns a sample index into a frame index, so both channels are alike. 48 frames up and
    // 48 down make a cycle of 96, which is 500 Hz at 48000 Hz.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 2) % 96 < 48 ? peak : -peak;
    sf_writef_float(wav, samples.data(), frames);
    sf_close(wav);
}

TEST_F(ToolTest, SamplesHeldAtFullScaleAreCountedAndSaid) {
    writeSquare(file("loud.wav"), 48000, 24000, 1.0f);
    const ToolRun run = this->run({"render", file("loud.wav").string(), file("out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const Audio out = readAudio(file("out.wav"));
    // The expected count is taken from the written file, so it follows the processing instead of
    // being a fixed number.
    const auto held = std::count_if(out.samples.begin(), out.samples.end(),
                                    [](float v) { return std::fabs(v) >= 1.0f; });
    // More than 1000 also means at least four digits, which the comma below needs. The file has
    // 48000 samples, so one comma is enough: 12345 would read "12,345", with 25.72 %.
    ASSERT_GT(held, 1000);
    std::string count = std::to_string(held);
    count.insert(count.size() - 3, ",");
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.2f",
                  100.0 * static_cast<double>(held) / static_cast<double>(out.samples.size()));
    EXPECT_NE(run.err.find("warning: " + count + " samples (" + percent +
                           " %) limited at full scale; lower the input's level"),
              std::string::npos)
        << run.err;

    // The same wave at a quarter of full scale is the counter-case, where the warning must be
    // absent.
    writeSquare(file("quiet.wav"), 48000, 24000, 0.25f);
    const ToolRun quiet =
        this->run({"render", file("quiet.wav").string(), file("out.wav").string()});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("full scale"), std::string::npos) << quiet.err;
}

TEST_F(ToolTest, APeriodIsReadInDecimalAsPeopleTypeIt) {
    writeSquare(file("in.wav"), 48000, 4800, 0.25f);
    // Read as octal, "010" would be 8 and "08" would not be a number. typed + 1 skips the single
    // leading zero to get the number that must be reported, so a value added here needs exactly
    // one.
    for (const char* typed : {"010", "08"}) {
        const ToolRun run = this->run(
            {"render", "--period", typed, file("in.wav").string(), file("out.wav").string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("period ") + (typed + 1) + " frames"), std::string::npos)
            << run.out;
    }
}

// note is the end of the expected sentence, from the size of the shift onward.
struct RateCase {
    int rate;
    const char* note;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.rate;
}

class OtherRateTest : public ToolTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(OtherRateTest, TheNoteSaysHowFarEveryBandMoves) {
    writeSquare(file("in.wav"), GetParam().rate, 4800, 0.25f);
    const ToolRun run = this->run({"render", file("in.wav").string(), file("out.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find(std::string("note: the effect designs its bands for 48000 Hz; at ") +
                     std::to_string(GetParam().rate) + " Hz every band sits " + GetParam().note),
        std::string::npos)
        << run.err;
}

// The shift is the base-2 logarithm of rate / 48000, and the band moves by the same ratio. At
// 44100 Hz the ratio is 0.91875, giving 0.12 octaves down and 4000 x 0.91875 = 3675 Hz; at 16000
// Hz it is a third, giving 1.58 octaves and 1333 Hz. The wording changes too: "octave" for 1.00,
// "octaves" for the others.
INSTANTIATE_TEST_SUITE_P(
    Rates, OtherRateTest,
    ::testing::Values(RateCase{96000, "1.00 octave higher (the 4000 Hz band at 8000 Hz)"},
                      RateCase{44100, "0.12 octaves lower (the 4000 Hz band at 3675 Hz)"},
                      RateCase{16000, "1.58 octaves lower (the 4000 Hz band at 1333 Hz)"}),
    [](const auto& info) { return std::to_string(info.param.rate); });

}  // namespace
