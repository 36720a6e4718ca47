// Listen's before and after as a fair comparison: at one loudness unless asked otherwise, the
// loudness difference and the limiter's work told, and a file cut short refused in words.
#include <sndfile.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "tests/ui/ui_server.h"

namespace {

using namespace uitest;
using nlohmann::json;

// Posts multipart forms to /api/listen and checks the JSON answer against the WAV clips it names.
// Sounds go in through listen(). The level and limiter tests then fetch the clips with clip() and
// measure them with samplesOf() and rmsDb(), so the server's figures are held against ones worked
// out here from the sound itself. toneWav() builds most inputs and can announce a length its data
// does not have, which the cut-short cases rely on. clip() needs the parsed answer of a Listen
// that succeeded.
const std::string audiogram =
    R"({"form":"audiogram","left":[30,40,50,60,70],"right":[30,40,50,60,70]})";

// Low byte first, the order RIFF uses whatever the machine's own; bits above the sixteenth are
// dropped. 48000 is 0xBB80 and goes out as 80 BB.
void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
// Low half first, so 48000 becomes 80 BB 00 00.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A mono 16-bit WAV at 48 kHz of a tone of amplitude (full scale 1) at hz, frames long; its data
// chunk announces announced bytes (by default what it holds).
std::string toneWav(double amplitude, double hz, int frames, std::uint32_t announced = 0) {
    std::string samples;
    // Amplitude must stay within 1: the peak is then 32767 and fits 16 bits. The step through
    // int16_t keeps negative samples in two's complement, so -1 is written as FF FF.
    for (int n = 0; n < frames; ++n)
        put16(samples, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                           std::lround(32767 * amplitude * std::sin(2 * M_PI * hz * n / 48000)))));
    // Zero stands for the true length, so a header announcing no data at all cannot be asked for.
    const std::uint32_t length = announced ? announced : static_cast<std::uint32_t>(samples.size());
    std::string wav = "RIFF";
    // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the format chunk and 8 of the
    // data chunk's head make 36. With 0xFFFFFFFF announced the sum wraps to 35.
    put32(wav, 36 + length);
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 1);
    // Rate, bytes a second and bytes a frame must agree: 48000 frames of 2 bytes are 96000 bytes a
    // second.
    put32(wav, 48000);
    put32(wav, 96000);
    put16(wav, 2);
    put16(wav, 16);
    wav += "data";
    put32(wav, length);
    return wav + samples;
}

// The samples of a 16-bit PCM WAV file, full scale 1.
std::vector<double> samplesOf(const std::string& wav) {
    // Skips the 12-byte RIFF head, then hops from chunk to chunk by their stated sizes until data.
    // The bytes are read as unsigned, or one of 0x80 and more would turn the size negative.
    std::size_t at = 12;
    while (at + 8 <= wav.size() && wav.compare(at, 4, "data") != 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(wav.data() + at + 4);
        at += 8 + (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::vector<double> samples;
    // Reads to the end of the file, not to the chunk's stated length, so data has to be the last
    // chunk. When there is no data chunk the result is empty.
    for (std::size_t i = at + 8; i + 1 < wav.size(); i += 2)
        samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) |
                                                    static_cast<unsigned char>(wav[i + 1]) << 8) /
                          32768.0);
    return samples;
}

// Ten times the log of the mean square equals twenty times the log of the RMS: a steady 0.1 gives
// -20 dB. An empty list gives NaN, which fails the EXPECT_NEAR checks.
double rmsDb(const std::vector<double>& samples) {
    double sum = 0;
    for (double v : samples) sum += v * v;
    return 10 * std::log10(sum / static_cast<double>(samples.size()));
}

class ListenCompareTest : public SettingsServerTest {
  protected:
    // Listen with the profile and audio (none: the example clip).
    Reply listen(const std::optional<std::string>& audio) {
        // Must not occur inside the audio bytes, or the part would end there. Two more dashes
        // after it close the form.
        const std::string boundary = "velomarboundary";
        std::string form =
            "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"profile\"; filename=\"p.json\"\r\n\r\n" +
            audiogram + "\r\n";
        if (audio)
            form +=
                "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"clip\"\r\n\r\n" +
                *audio + "\r\n";
        form += "--" + boundary + "--\r\n";
        // Content-Length counts the form alone, from its first dashes to the last line break. The
        // sound may hold zero bytes, so the lengths come from std::string.
        return server->send("POST /api/listen HTTP/1.1\r\n" + server->hostHeader() +
                            server->tokenHeader() + "Content-Type: multipart/form-data; boundary=" +
                            boundary + "\r\nContent-Length: " + std::to_string(form.size()) +
                            "\r\nConnection: close\r\n\r\n" + form);
    }
    // Fetches one rendering of the clip the answer names. Callers assert status 200 first, since a
    // refusal has no clip name to read. A failed fetch is recorded and its body still returned, so
    // the test goes on.
    std::string clip(const json& reply, const std::string& name) {
        const Reply got =
            server->get("/api/clips/" + reply["clip"].get<std::string>() + "/" + name + ".wav",
                        server->hostHeader() + server->tokenHeader());
        EXPECT_EQ(got.status, 200) << name;
        return got.body;
    }
};

TEST_F(ListenCompareTest, LevelMatchedClipsAreEquallyLoudAndTheDifferenceIsTold) {
    const Reply reply = listen(std::nullopt);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json facts = json::parse(reply.body);
    const double louder = facts["afterRmsDb"].get<double>() - facts["beforeRmsDb"].get<double>();
    EXPECT_GT(louder, 3) << "this much loss gives speech several dB of gain";
    EXPECT_EQ(facts["matchedSide"], "after");

    const std::string before = clip(facts, "before");
    const std::string after = clip(facts, "after");
    EXPECT_NEAR(rmsDb(samplesOf(before)), facts["beforeRmsDb"].get<double>(), 0.1);
    EXPECT_NEAR(rmsDb(samplesOf(after)), facts["afterRmsDb"].get<double>(), 0.1);
    EXPECT_NEAR(rmsDb(samplesOf(after)) - rmsDb(samplesOf(before)), louder, 0.1);

    // Compared byte for byte: the louder side alone is turned down, so even a rewrite at the same
    // level would fail.
    EXPECT_EQ(clip(facts, "before-matched"), before) << "the quieter one is left as it is";
    const std::vector<double> matched = samplesOf(clip(facts, "after-matched"));
    EXPECT_EQ(matched.size(), samplesOf(after).size());
    EXPECT_NEAR(rmsDb(matched), rmsDb(samplesOf(before)), 0.5);
}

struct HeldCase {
    const char* name;
    double amplitude;
    bool held;
};
void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class LimiterCount : public ListenCompareTest, public ::testing::WithParamInterface<HeldCase> {};

// A 3000 Hz tone has 16 samples a cycle, so this second of sound holds 6000 half-waves. One held
// sample in each would already pass the threshold of 1000.
TEST_P(LimiterCount, CountsTheSamplesTheLimiterHeldAtFullScale) {
    const HeldCase& c = GetParam();
    const Reply reply = listen(toneWav(c.amplitude, 3000, 48000));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json facts = json::parse(reply.body);
    std::int64_t atFullScale = 0;
    // Either sign counts: 32767, -32767 and -32768 all reach the bound. Each comparison adds 0 or
    // 1.
    for (double v : samplesOf(clip(facts, "after"))) atFullScale += std::fabs(v) >= 32767 / 32768.0;
    EXPECT_EQ(facts["samples"], 48000);
    EXPECT_EQ(facts["heldSamples"].get<std::int64_t>(), atFullScale);
    EXPECT_EQ(atFullScale > 1000, c.held) << atFullScale;
}

INSTANTIATE_TEST_SUITE_P(Tones, LimiterCount,
                         ::testing::Values(HeldCase{"Quiet", 0.001, false},
                                           HeldCase{"Loud", 0.7, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// announcedBytes goes to toneWav(), where 0 means the true length. words must stand in the answer,
// be it an error or a piece of the JSON.
struct CutCase {
    const char* name;
    int framesHeld;
    std::uint32_t announcedBytes;
    int status;
    const char* words;
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutShort : public ListenCompareTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutShort, AWavFileCutShortIsRefusedInWordsNotPlayedAsItsFirstMoment) {
    const CutCase& c = GetParam();
    const Reply reply = listen(toneWav(0.1, 1000, c.framesHeld, c.announcedBytes));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_NE(reply.body.find(c.words), std::string::npos) << reply.body;
}

// In the first case 240 frames at 48000 a second are 0.005 s, while 96000 bytes at 2 a frame
// announce 1.0 s. The last case announces far more than it holds too, yet is accepted and counted
// by its real 4800 frames.
INSTANTIATE_TEST_SUITE_P(
    Files, CutShort,
    ::testing::Values(CutCase{"CutAfterFiveMilliseconds", 240, 96000, 400,
                              "this WAV file is cut short: its header announces 1.0 s of sound, "
                              "the file holds only 0.005 s"},
                      CutCase{"Whole", 4800, 0, 200, "\"frames\":4800"},
                      CutCase{"LengthLeftUnknownByAStreamingWriter", 4800, 0xFFFFFFFFu, 200,
                              "\"frames\":4800"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FLAC file states its exact length; one cut short decodes to less than that.
TEST_F(ListenCompareTest, AFlacFileCutShortIsRefusedInWords) {
    const fs::path file = folder / "clip.flac";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    std::vector<float> tone(48000);
    for (std::size_t n = 0; n < tone.size(); ++n)
        tone[n] =
            static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * static_cast<double>(n) / 48000));
    sf_writef_float(out, tone.data(), 48000);
    // Closing writes out what is still buffered and completes the header, so the file can be read
    // back only after this.
    sf_close(out);
    std::ifstream in(file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The whole file goes first: its acceptance shows that the refusal below comes from the cut
    // and not from the format.
    const Reply complete = listen(whole);
    EXPECT_EQ(complete.status, 200) << complete.body;
    // Half the bytes keep the header at the front, still stating 48000 frames, but lose the later
    // sound.
    const Reply cut = listen(whole.substr(0, whole.size() / 2));
    EXPECT_EQ(cut.status, 400) << cut.body;
    EXPECT_NE(cut.body.find("this FLAC file is cut short"), std::string::npos) << cut.body;
    EXPECT_NE(cut.body.find("of the 48000 frames it announces"), std::string::npos) << cut.body;
}

}  // namespace
