/*
 * Checks what the render command leaves on disk and on standard output. Fixture audio goes through
 * the tool, the result is read back with libsndfile, and either its samples are compared with a
 * second render of the same input or its format and channel map with the expected ones. Folder
 * listings show whether temporary files or partial outputs were left behind. The last test calls
 * the WAV header builder directly, since the change from RIFF to RF64 comes only at about 4 GiB.
 */
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tool/audio_fixture.h"
#include "tests/tool/tool_runner.h"
#include "tools/audio/wav_header.h"

namespace {

// The first line of numbers holds six levels for each ear, the left ear first.
constexpr char profile[] =
    "AUDIOGRAM\n10 20 30 40 50 60 15 25 35 45 55 65\n0 0 0 0 0 0 0 0 0 0 0 0\n";

class RenderOutputTest : public ToolTest {
  protected:
    // An override replaces the base version, so ToolTest's own set-up has to be called by name,
    // and it goes first.
    void SetUp() override {
        ToolTest::SetUp();
        writeText(file("profile.txt"), profile);
    }
    // Input and output are passed on as given; an output of "-" asks for standard output.
    ToolRun render(const std::string& input, const std::string& output) const {
        return run({"render", "--profile", file("profile.txt").string(), input, output});
    }
    // Every name in the folder, so that a test sees what a render left behind.
    std::vector<std::string> names() const {
        // Directory iteration has no promised order, hence the sort; expected lists must be
        // written in sorted order and include profile.txt, which SetUp puts there.
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

struct ContainerCase {
    const char* extension;
    int format;  // what libsndfile reads back
    bool exact;  // samples as they were rendered
};

// GoogleTest finds this overload through the namespace of its argument; without it a failing case
// would be listed as raw bytes.
void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.extension;
}

class ContainerTest : public RenderOutputTest,
                      public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerTest, TheOutputsContainerFollowsItsExtension) {
    const ContainerCase& c = GetParam();
    writeFixture(file("in.wav"), 2, 48000, 4800);
    // The W64 render keeps float samples and serves as the yardstick for the other containers.
    ASSERT_EQ(render(file("in.wav").string(), file("reference.w64").string()).status, 0);
    const std::string out = file(std::string("out.") + c.extension).string();
    const ToolRun run = render(file("in.wav").string(), out);
    ASSERT_EQ(run.status, 0) << run.err;
    const Audio written = readAudio(out);
    // The whole format word is compared, so the right container with the wrong sample type also
    // fails.
    EXPECT_EQ(written.format, c.format) << std::hex << written.format;
    ASSERT_EQ(written.frames(), 4800);
    const Audio reference = readAudio(file("reference.w64"));
    // worst is the largest single difference, for the exact and 24-bit cases. error and signal are
    // sums of squares, in which 20 dB is a factor of 100. A 24-bit step is 1/2^23, about 1.2e-7 of
    // full scale.
    double worst = 0, error = 0, signal = 0;
    for (std::size_t i = 0; i < written.samples.size(); ++i) {
        const double difference = static_cast<double>(written.samples[i]) - reference.samples[i];
        worst = std::max(worst, std::abs(difference));
        error += difference * difference;
        signal += static_cast<double>(reference.samples[i]) * reference.samples[i];
    }
    // Two silent files would agree in the exact cases too, so the reference must carry some
    // signal.
    EXPECT_GT(signal, 0.0);
    // Exact, within a 24-bit step, or (Vorbis, lossy) at least 20 dB under the signal.
    if (c.exact)
        EXPECT_EQ(worst, 0.0);
    else if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24)
        EXPECT_LE(worst, 1.0 / (1 << 23));
    else
        EXPECT_LT(error, signal / 100);
}

// "WAV" beside "wav" shows that the extension's case does not matter. FLAC stores integers, so its
// output has 24 bits instead of floats, and Vorbis is lossy; these two are the inexact ones.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ContainerTest,
    ::testing::Values(ContainerCase{"wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, true},
                      ContainerCase{"WAV", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, true},
                      ContainerCase{"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, true},
                      ContainerCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
                      ContainerCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true},
                      ContainerCase{"aif", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true},
                      ContainerCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false}),
    [](const auto& info) { return std::string(info.param.extension); });

TEST_F(RenderOutputTest, AnOutputBesideItsInputUnderTheOldTemporaryNameLeavesBothIntact) {
    // The input is named as a fixed temporary name of clip.wav would be; keep.wav.tmp is a file of
    // the user's beside keep.wav.
    writeFixture(file("clip.wav.tmp"), 1, 48000, 4800);
    // The input's bytes are kept from before the renders: a temporary file opened under that name
    // would overwrite the input while it is being read.
    const std::string inputBytes = readText(file("clip.wav.tmp"));
    writeText(file("keep.wav.tmp"), "the user's own file");
    ASSERT_EQ(render(file("clip.wav.tmp").string(), file("clip.wav").string()).status, 0);
    ASSERT_EQ(render(file("clip.wav.tmp").string(), file("keep.wav").string()).status, 0);
    EXPECT_EQ(readText(file("clip.wav.tmp")), inputBytes);
    EXPECT_EQ(readText(file("keep.wav.tmp")), "the user's own file");
    // Both outputs come from the same input and profile, so equal samples show that neither render
    // was disturbed by the name clash.
    EXPECT_EQ(readAudio(file("clip.wav")).samples, readAudio(file("keep.wav")).samples);
    EXPECT_EQ(names(), (std::vector<std::string>{"clip.wav", "clip.wav.tmp", "keep.wav",
                                                 "keep.wav.tmp", "profile.txt"}));
}

TEST_F(RenderOutputTest, ASymlinkedOutputStaysALinkAndItsTargetIsReplaced) {
    writeFixture(file("in.wav"), 1, 48000, 4800);
    writeText(file("target.wav"), "an earlier render");
    // The link's text is relative and resolves against the folder that holds the link, not the
    // working directory.
    std::filesystem::create_symlink("target.wav", file("link.wav"));
    ASSERT_EQ(render(file("in.wav").string(), file("link.wav").string()).status, 0);
    // Renaming a finished file onto the link's own path would put a regular file in place of the
    // link and leave the target untouched.
    EXPECT_TRUE(std::filesystem::is_symlink(file("link.wav")));
    EXPECT_EQ(readAudio(file("target.wav")).frames(), 4800);
}

TEST_F(RenderOutputTest, AFailedRenderLeavesTheEarlierOutputAndNoTemporaryFile) {
    writeText(file("out.wav"), "an earlier render");
    // This input exists but cannot be decoded, so the render fails after its arguments have been
    // accepted.
    writeText(file("noise.wav"), "not audio");
    const ToolRun run = render(file("noise.wav").string(), file("out.wav").string());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readText(file("out.wav")), "an earlier render");
    EXPECT_EQ(names(), (std::vector<std::string>{"noise.wav", "out.wav", "profile.txt"}));
}

TEST_F(RenderOutputTest, StandardOutputGetsTheSameSamplesAsAWavStreamAndTheSummaryGoesToErrors) {
    writeFixture(file("in.wav"), 3, 44100, 10000);
    ASSERT_EQ(render(file("in.wav").string(), file("file.wav").string()).status, 0);
    const ToolRun run = render(file("in.wav").string(), "-");
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output carries the audio here, so a summary printed there would corrupt the stream.
    EXPECT_NE(run.err.find("rendered standard output"), std::string::npos) << run.err;
    // The captured output is binary; std::string keeps its zero bytes, and saving it lets
    // libsndfile read the stream like a file.
    writeText(file("stream.wav"), run.out);
    const Audio stream = readAudio(file("stream.wav"));
    EXPECT_EQ(stream.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT) << std::hex << stream.format;
    EXPECT_EQ(stream.samples, readAudio(file("file.wav")).samples);
}

TEST_F(RenderOutputTest, StandardOutputIsWrittenThroughAPipe) {
    writeFixture(file("in.wav"), 2, 48000, 4800);
    ASSERT_EQ(render(file("in.wav").string(), file("file.wav").string()).status, 0);
    // The shell splits this line, so the paths stand in single quotes. Errors are thrown away to
    // keep the summary out of the test's output.
    const std::string command = std::string(VELOMAR_TOOL) + " render --profile '" +
                                file("profile.txt").string() + "' '" + file("in.wav").string() +
                                "' - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string bytes;
    char chunk[65536];
    // The pipe is drained to its end before pclose; closing it earlier would cut the tool off in
    // mid-write. A pipe cannot seek, so the header cannot be completed after the samples have gone
    // out.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.append(chunk, n);
    EXPECT_EQ(::pclose(pipe), 0);
    writeText(file("piped.wav"), bytes);
    EXPECT_EQ(readAudio(file("piped.wav")).samples, readAudio(file("file.wav")).samples);
}

TEST_F(RenderOutputTest, StandardOutputOnATerminalIsRefused) {
    writeFixture(file("in.wav"), 1, 48000, 4800);
    // script(1) (bsdutils, part of every Debian system) gives the tool a terminal of its own.
    const std::string command = "script -qec \"" + std::string(VELOMAR_TOOL) + " render '" +
                                file("in.wav").string() + "' -\" /dev/null";
    FILE* terminal = ::popen(command.c_str(), "r");
    ASSERT_NE(terminal, nullptr);
    std::string said;
    char chunk[4096];
    // The tool's output and error streams both go to the terminal that script makes, so the
    // message and any audio bytes would end up in the same text.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, terminal)) > 0;)
        said.append(chunk, n);
    // pclose gives a wait status, from which the exit code has to be extracted. The -e option
    // makes script end with the tool's code instead of its own.
    const int status = ::pclose(terminal);
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_NE(said.find("-: standard output is a terminal; redirect it"), std::string::npos)
        << said;
    // The refusal has to come before the first header bytes are written.
    EXPECT_EQ(said.find("RIFF"), std::string::npos);
}

// The map holds libsndfile channel positions, and its length is also the channel count.
struct MaskCase {
    const char* name;
    std::vector<int> map;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelMaskTest : public RenderOutputTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ChannelMaskTest, TheInputsSpeakerPositionsAreKept) {
    const std::vector<int>& map = GetParam().map;
    const int channels = static_cast<int>(map.size());
    // WAVEX is used because its header has a speaker mask, which a plain WAV header lacks.
    writeFixture(file("in.wav"), channels, 48000, 2400, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, map);
    // This checks the fixture itself: if the input did not carry the map, the comparisons below
    // would say nothing about the render.
    ASSERT_EQ(readAudio(file("in.wav")).channelMap, map);
    ASSERT_EQ(render(file("in.wav").string(), file("out.wav").string()).status, 0);
    EXPECT_EQ(readAudio(file("out.wav")).channelMap, map);
    const ToolRun run = render(file("in.wav").string(), "-");
    ASSERT_EQ(run.status, 0);
    writeText(file("stream.wav"), run.out);
    EXPECT_EQ(readAudio(file("stream.wav")).channelMap, map);
}

// These layouts cannot be guessed from the channel count: the surrounds are at the sides instead
// of the back, and the two-channel case is not left and right. A mask made up from the count alone
// would fail.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ChannelMaskTest,
    ::testing::Values(MaskCase{"QuadWithSides",
                               {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
                                SF_CHANNEL_MAP_SIDE_RIGHT}},
                      MaskCase{"FivePointOneWithSides",
                               {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT,
                                SF_CHANNEL_MAP_SIDE_RIGHT}},
                      MaskCase{"CentreAndTop", {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_TOP_CENTER}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderOutputTest, AnAiffThatWouldOutgrowItsSizeFieldIsRefusedBeforeRendering) {
    // 2.4 GB of 16-bit samples become 4.8 GB of floats.
    writeSparseWav(file("long.wav"), 8, 2400000000u);
    const ToolRun run = render(file("long.wav").string(), file("out.aiff").string());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(file("out.aiff").string() + ": 4577 MiB of samples do not fit an AIFF"),
              std::string::npos)
        << run.err;
    // Neither the output nor a temporary file may exist, which shows that the refusal came before
    // anything was left on disk.
    EXPECT_EQ(names(), (std::vector<std::string>{"long.wav", "profile.txt"}));
}

// memcpy reads from an offset of any alignment, in the machine's own byte order; that matches the
// little-endian header on a little-endian machine. There is no bounds check, so the tests assert
// the header's size first.
std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
std::uint64_t u64At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

TEST(FloatWavHeader, IsRiffWhileTheFileFitsItsSizeFieldAndRf64FromTheNextFrame) {
    // 8 channels of floats: 32 bytes a frame; the RIFF size counts the file less 8 bytes.
    const std::int64_t lastRiffFrames = (0xFFFFFFFFll - (floatWavHeaderBytes - 8)) / 32;
    // The division rounds down, so this is the largest frame count whose RIFF size still fits in
    // 32 bits. The mask 0xFF sets one speaker bit for each of the 8 channels.
    const auto riff = floatWavHeader(8, 48000, 0xFF, lastRiffFrames);
    ASSERT_EQ(riff.size(), floatWavHeaderBytes);
    EXPECT_EQ(std::string(riff.begin(), riff.begin() + 4), "RIFF");
    EXPECT_EQ(u32At(riff, 4), floatWavHeaderBytes - 8 + lastRiffFrames * 32);
    // The header ends with the size of the sample data, in its last four bytes.
    EXPECT_EQ(u32At(riff, floatWavHeaderBytes - 4), lastRiffFrames * 32);

    // One more frame adds 32 bytes and pushes the size past the field. The header keeps its
    // length, so the samples start at the same offset in both forms.
    const auto rf64 = floatWavHeader(8, 48000, 0xFF, lastRiffFrames + 1);
    ASSERT_EQ(rf64.size(), floatWavHeaderBytes);
    EXPECT_EQ(std::string(rf64.begin(), rf64.begin() + 4), "RF64");
    EXPECT_EQ(std::string(rf64.begin() + 12, rf64.begin() + 16), "ds64");
    // The ds64 chunk follows the 12-byte opening. After its name and length, 8 bytes, come three
    // 64-bit values: the file's size less 8 at 20, the data size at 28 and the frame count at 36.
    EXPECT_EQ(u64At(rf64, 20), floatWavHeaderBytes - 8 + (lastRiffFrames + 1) * 32);
    EXPECT_EQ(u64At(rf64, 28), (lastRiffFrames + 1) * 32);
    EXPECT_EQ(u64At(rf64, 36), lastRiffFrames + 1);
    // Both 32-bit size fields are filled with ones, which sends a reader to the ds64 values.
    EXPECT_EQ(u32At(rf64, 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32At(rf64, floatWavHeaderBytes - 4), 0xFFFFFFFFu);
}

}  // namespace
