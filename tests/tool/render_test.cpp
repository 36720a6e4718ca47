#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "processing/channel_processor.h"
#include "tests/tool/audio_fixture.h"
#include "tests/tool/tool_runner.h"

namespace {

// The framing every channel shares, without any processing: whole blocks of 512 go to the
// output queue, and a call gets its samples back only when that many are waiting.
struct FramingReference {
    std::vector<double> waiting, ready;
    void processSamples(const double* src, double* dst, std::int32_t n) {
        waiting.insert(waiting.end(), src, src + n);
        while (waiting.size() >= 512) {
            ready.insert(ready.end(), waiting.begin(), waiting.begin() + 512);
            waiting.erase(waiting.begin(), waiting.begin() + 512);
        }
        if (ready.size() < static_cast<std::size_t>(n)) return;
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
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(period, frames - start));
        for (std::int32_t j = 0; j < n; ++j)
            src[static_cast<std::size_t>(j)] =
                input.samples[static_cast<std::size_t>((start + j) * input.channels + c)];
        std::fill(dst.begin(), dst.end(), 0.0);
        channel.processSamples(src.data(), dst.data(), n);
        for (std::int32_t j = 0; j < n; ++j)
            output[static_cast<std::size_t>((start + j) * input.channels + c)] =
                static_cast<float>(dst[static_cast<std::size_t>(j)]);
    }
}

std::vector<float> signalPath(const Audio& input, std::uint32_t period, const HearingLevels* left,
                              const HearingLevels* right, double age) {
    std::vector<float> output(input.samples.size());
    for (int c = 0; c < input.channels; ++c) {
        if (c >= 5) {
            FramingReference framing;
            renderChannel(framing, input, c, period, output);
            continue;
        }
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

const RenderCase renderCases[] = {
    {"StereoAt48kHzInTenMillisecondPeriods", 48000, 2, 0, 480, ProfileSource::file, audiogram,
     "audiogram"},
    {"SevenChannelsAt44100Hz", 44100, 7, 0, 441, ProfileSource::file, audiogram, "audiogram"},
    {"MonoInPeriodsOfAHundredFrames", 48000, 1, 100, 100, ProfileSource::file, audiogram,
     "audiogram"},
    {"PeriodsLongerThanTheProcessorQueues", 48000, 2, 5000, 5000, ProfileSource::file, audiogram,
     "audiogram"},
    {"InstalledAgeProfile", 48000, 2, 0, 480, ProfileSource::installed, age70, "age 70"},
    {"NoProfileAnywhere", 48000, 2, 0, 480, ProfileSource::none, "", "none: age-18 default"},
    {"FloatWavInput", 44100, 3, 0, 441, ProfileSource::file, audiogram, "audiogram",
     SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"FlacOf24BitsInput", 48000, 2, 0, 480, ProfileSource::file, audiogram, "audiogram",
     SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
};

class RenderTest : public ToolTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(RenderTest, OutputIsTheSignalPathDrivenDirectlyWithTheSameFraming) {
    const RenderCase& c = GetParam();
    const std::filesystem::path in =
        file((c.fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "in.flac" : "in.wav");
    writeFixture(in, c.channels, c.rate, c.rate / 4, c.fileFormat);
    std::vector<std::string> args = {"render"};
    if (c.source == ProfileSource::file) {
        writeText(file("profile.txt"), c.profile);
        args.insert(args.end(), {"--profile", file("profile.txt").string()});
    } else if (c.source == ProfileSource::installed) {
        std::filesystem::create_directories(installedProfile().parent_path());
        writeText(installedProfile(), c.profile);
    }
    if (c.periodOption != 0) args.insert(args.end(), {"--period", std::to_string(c.periodOption)});
    args.insert(args.end(), {in.string(), file("out.wav").string()});

    const ToolRun run = this->run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("period " + std::to_string(c.period) + " frames"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string("profile ") + c.formText), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("designs its bands for 48000 Hz") != std::string::npos, c.rate != 48000)
        << run.err;

    const Audio input = readAudio(in);
    const Audio output = readAudio(file("out.wav"));
    EXPECT_EQ(output.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    EXPECT_TRUE((output.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                (output.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX)
        << std::hex << output.format;
    EXPECT_EQ(output.rate, c.rate);
    ASSERT_EQ(output.channels, c.channels);
    ASSERT_EQ(output.samples.size(), input.samples.size());

    const HearingLevels left = {0, 0, 10, 20, 30, 40, 50, 0, 0};
    const HearingLevels right = {0, 0, 15, 25, 35, 45, 55, 0, 0};
    const bool fromAudiogram = c.source == ProfileSource::file;
    const double age = c.source == ProfileSource::installed ? 70.0 : 18.0;
    const std::vector<float> expected = signalPath(input, c.period, fromAudiogram ? &left : nullptr,
                                                   fromAudiogram ? &right : nullptr, age);
    bool heard = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(output.samples[i], expected[i])
            << "frame " << i / c.channels << ", channel " << i % c.channels;
        heard |= expected[i] != 0.0f;
    }
    EXPECT_TRUE(heard);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_TRUE(entry.path().filename().string()[0] != '.') << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Streams, RenderTest, ::testing::ValuesIn(renderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, RenderRemovesTheDriveItMadeForItsProfile) {
    writeFixture(file("in.wav"), 1, 48000, 4800);
    writeText(file("profile.txt"), audiogram);
    const std::filesystem::path temporary = file("tmp");
    std::filesystem::create_directory(temporary);
    const ToolRun run = runTool({"render", "--profile", file("profile.txt").string(),
                                 file("in.wav").string(), file("out.wav").string()},
                                {{"VELOMAR_DRIVE_C", drive}, {"TMPDIR", temporary.string()}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    EXPECT_FALSE(std::filesystem::exists(installedProfile()));
}

}  // namespace
