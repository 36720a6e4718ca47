/*
 * Checks that the built tool refuses bad input and wrong usage with the right exit status and
 * message. Each row of the failure table runs in a folder that FailureTest fills with sound and
 * broken files, whether the row uses them or not. The marker "@/" in arguments and messages is
 * replaced by that folder just before the run, as its name is not known when the table is built.
 * Two separate tests cover an effect module that cannot be loaded and a call without arguments.
 */
#include <sndfile.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/tool/tool_runner.h"

namespace {

struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "@/" stands for the test's folder
    int status;
    // Matched as a part of the output, after the same replacement of "@/" as in args.
    const char* message;  // what standard error must say
};

// Test names in listings show the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Similar mistakes can have different statuses, so take a new row's status from the tool's
// behaviour, not from its neighbour. The level 1e39 gives 1 when it stands in a profile file but 2
// after --left, and on the command line 'x' gives 2 while inf gives 1.
const FailureCase failureCases[] = {
    {"MissingInputAudio",
     {"render", "@/missing.wav", "@/out.wav"},
     1,
     "@/missing.wav: cannot read audio"},
    {"InputThatIsNotAudio",
     {"render", "@/notes.txt", "@/out.wav"},
     1,
     "@/notes.txt: cannot read audio"},
    {"OutputFolderMissing",
     {"render", "--profile", "@/good.txt", "@/in.wav", "@/no/such/out.wav"},
     1,
     "@/no/such/out.wav: cannot create a temporary file in @/no/such"},
    {"OutputOfAnExtensionNotWritten",
     {"render", "@/in.wav", "@/out.mp3"},
     2,
     "@/out.mp3: cannot write .mp3 files; the output is written as .wav (RF64 beyond 4 GiB), "
     ".w64, .flac, .aiff, .ogg, or - for a WAV stream"},
    {"OutputThatIsAFolder",
     {"render", "@/in.wav", "@/folder.wav"},
     2,
     "@/folder.wav: exists and is not a regular file"},
    {"OutputThatIsAPipe",
     {"render", "@/in.wav", "@/fifo.wav"},
     2,
     "@/fifo.wav: exists and is not a regular file"},
    {"MissingProfile",
     {"render", "--profile", "@/none.txt", "@/in.wav", "@/out.wav"},
     1,
     "@/none.txt: cannot open the profile"},
    {"AudiogramWithAWord",
     {"render", "--profile", "@/word.txt", "@/in.wav", "@/out.wav"},
     1,
     "@/word.txt: line 2, value 3: 'dB' is not a number (invalid stof argument; the effect would "
     "not use it"},
    {"AudiogramLineThreeEmpty",
     {"fit", "--profile", "@/short.txt"},
     1,
     "@/short.txt: line 3 is missing (invalid stof argument"},
    {"AudiogramOutOfRange",
     {"fit", "--profile", "@/huge.txt"},
     1,
     "@/huge.txt: line 2, value 3: '1e39' is beyond the range of a level (stof argument out of "
     "range"},
    {"AudiogramLevelNotFinite",
     {"fit", "--profile", "@/nan.txt"},
     1,
     "@/nan.txt: line 2, value 3: nan dB HL is not a finite hearing level"},
    {"AudiogramLevelAboveAnyListeners",
     {"fit", "--profile", "@/loud.txt"},
     1,
     "@/loud.txt: line 2, value 9: 250 dB HL is above 200 dB HL"},
    {"RenderOfALevelAboveAnyListeners",
     {"render", "--profile", "@/loud.txt", "@/in.wav", "@/out.wav"},
     1,
     "@/loud.txt: line 2, value 9: 250 dB HL is above 200 dB HL"},
    {"AgeLineThreeALetter",
     {"fit", "--profile", "@/letter.txt"},
     1,
     "@/letter.txt: line 3: 'x' is not a whole number (invalid stoi argument"},
    {"AgeTooLarge",
     {"render", "--profile", "@/old.txt", "@/in.wav", "@/out.wav"},
     1,
     "@/old.txt: line 2: '2147483648' is beyond the range of a whole number (stoi argument "
     "out of range"},
    {"InstalledProfileMalformed",
     {"fit"},
     1,
     "configuration.txt: line 2: 'sixty' is not a whole number (invalid stoi argument"},
    {"RateTheEffectRefuses",
     {"render", "--profile", "@/good.txt", "@/fast.wav", "@/out.wav"},
     1,
     "@/fast.wav: the effect refuses 1 channel at 400000 Hz: IsInputFormatSupported failed with "
     "APOERR_FORMAT_NOT_SUPPORTED (0x887D0003)"},
    {"UnknownVerb",
     {"play", "@/in.wav"},
     2,
     "velomar: unknown verb 'play'; verbs are render, export, bypass, status, fit, profile, ui"},
    {"NoVerbBeforeAnOption",
     {"--profile", "@/good.txt"},
     2,
     "velomar: which verb? render, export, bypass, status, fit, profile, ui"},
    {"ExportWithoutAProgram", {"export"}, 2, "velomar: export: for which program? pipewire"},
    {"UnknownProfileForm",
     {"profile", "hearing", "40"},
     2,
     "velomar: profile: unknown form 'hearing'; forms are audiogram, age"},
    {"RenderWithoutOutput", {"render", "@/in.wav"}, 2, "OUTPUT"},
    {"PeriodOfZero", {"render", "--period", "0", "@/in.wav", "@/out.wav"}, 2, "--period"},
    {"PeriodNotANumber", {"render", "--period", "ten", "@/in.wav", "@/out.wav"}, 2, "--period"},
    {"PeriodInHexadecimal",
     {"render", "--period", "0x10", "@/in.wav", "@/out.wav"},
     2,
     "--period: '0x10' is not a whole number in decimal digits"},
    {"PeriodWithAFraction",
     {"render", "--period", "480.5", "@/in.wav", "@/out.wav"},
     2,
     "--period: '480.5' is not a whole number in decimal digits"},
    {"RenderOntoItsInput", {"render", "@/in.wav", "@/in.wav"}, 2, "is the input file"},
    {"PlotOfAnotherKind",
     {"fit", "--plot", "@/fit.jpg"},
     2,
     "@/fit.jpg: the plot is drawn as .svg or .png"},
    {"FourLevels",
     {"profile", "audiogram", "--left", "1,2,3,4", "--right", "1,2,3,4,5"},
     2,
     "--left: expected five levels"},
    {"LevelNotANumber",
     {"profile", "audiogram", "--left", "1,2,x,4,5", "--right", "1,2,3,4,5"},
     2,
     "--left at 1000 Hz: 'x' is not a number"},
    {"LevelNotFinite",
     {"profile", "audiogram", "--left", "1,2,3,4,5", "--right", "1,inf,3,4,5"},
     1,
     "--right at 500 Hz: inf dB HL is not a finite hearing level"},
    {"LevelBeyondSinglePrecision",
     {"profile", "audiogram", "--left", "1e39,2,3,4,5", "--right", "1,2,3,4,5"},
     2,
     "--left: 1e39 dB HL is out of range"},
    {"ProfileWithoutForm", {"profile"}, 2, "profile: which form? audiogram or age"},
    {"RightEarMissing", {"profile", "audiogram", "--left", "1,2,3,4,5"}, 2, "--right"},
    {"AgeNotANumber", {"profile", "age", "old"}, 2, "YEARS: 'old' is not a whole number"},
    {"AgeEmpty", {"profile", "age", ""}, 2, "YEARS: '' is not a whole number"},
    {"AgeWithAnExponent", {"profile", "age", "6e1"}, 2, "YEARS: '6e1' is not a whole number"},
};

// Replaces only the "@" and keeps the slash: with the folder /tmp/t, "@/in.wav" becomes
// "/tmp/t/in.wav". The loop handles repeated markers, as in the message of OutputFolderMissing,
// which names the folder twice. It ends because each pass removes one marker, which requires that
// the folder's own path contains no "@/".
std::string inFolder(std::string text, const std::filesystem::path& folder) {
    for (std::size_t at; (at = text.find("@/")) != std::string::npos;)
        text.replace(at, 1, folder.string());
    return text;
}

// A tenth of a second of mono silence at rate.
void writeSilence(const std::filesystem::path& path, int rate) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* wav = sf_open(path.c_str(), SFM_WRITE, &info);
    // Ends only this helper, not the caller, though the test is still marked as failed.
    ASSERT_NE(wav, nullptr);
    // One channel makes frames and samples the same number: 4800 at 48000 Hz, 40000 at 400000 Hz.
    const std::vector<float> silence(static_cast<std::size_t>(rate / 10), 0.0f);
    sf_writef_float(wav, silence.data(), rate / 10);
    // Closing completes the file, which has to happen before the tool opens it from its own
    // process.
    sf_close(wav);
}

class FailureTest : public ToolTest, public ::testing::WithParamInterface<FailureCase> {
  protected:
    void SetUp() override {
        // Has to come first: file() and installedProfile() need the folder and drive it sets.
        ToolTest::SetUp();
        writeSilence(file("in.wav"), 48000);
        // A well-formed file with an extreme rate, so that the refusal comes from the effect and
        // not from reading the audio.
        writeSilence(file("fast.wav"), 400000);
        writeText(file("notes.txt"), "not a sound\n");
        // This folder and the pipe below have names ending in .wav, so their extension cannot be
        // the reason they are refused.
        std::filesystem::create_directory(file("folder.wav"));
        // Opening a pipe for writing normally blocks until someone reads from it, and runTool
        // waits without a time limit. A tool that opened this one before checking its type could
        // hang the test.
        ASSERT_EQ(mkfifo(file("fifo.wav").c_str(), 0600), 0);
        writeText(file("word.txt"),
                  "AUDIOGRAM\n10 20 dB 40 50 0 10 20 30 40 50 0\n0 0 0 0 0 0 0 0 0 0 0 0\n");
        writeText(file("short.txt"), "AUDIOGRAM\n10 20 30 40 50 0 10 20 30 40 50 0\n");
        // The largest float is about 3.4e38, so std::stof reports 1e39 as out of range.
        writeText(file("huge.txt"),
                  "AUDIOGRAM\n10 20 1e39 40 50 0 10 20 30 40 50 0\n0 0 0 0 0 0 0 0 0 0 0 0\n");
        // std::stof accepts "nan" as a number, so this file gets past the parsing and needs the
        // separate check for finite levels.
        writeText(file("nan.txt"),
                  "AUDIOGRAM\n10 20 nan 40 50 0 10 20 30 40 50 0\n0 0 0 0 0 0 0 0 0 0 0 0\n");
        writeText(file("loud.txt"),
                  "AUDIOGRAM\n10 20 30 40 50 0 10 20 250 40 50 0\n0 0 0 0 0 0 0 0 0 0 0 0\n");
        // Lets a row name a sound profile, so that its output folder or sample rate is what fails
        // and not the malformed installed profile below.
        writeText(file("good.txt"), "AGE\n40\n0\n");
        writeText(file("letter.txt"), "AGE\n65\nx\n");
        // One more than 2147483647, the largest 32-bit int, so std::stoi reports it as out of
        // range.
        writeText(file("old.txt"), "AGE\n2147483648\n0\n");
        std::filesystem::create_directories(installedProfile().parent_path());
        // Read by the row that calls fit without --profile.
        writeText(installedProfile(), "AGE\nsixty\n0\n");
    }
};

TEST_P(FailureTest, ExitsWithItsStatusAndOneLineSayingWhy) {
    const FailureCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(inFolder(arg, folder));
    // The variable run already hides the method of the same name here, hence this->.
    const ToolRun run = this->run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(inFolder(c.message, folder)), std::string::npos) << run.err;
    // A refused render must not leave even a partial file under the output's name.
    EXPECT_FALSE(std::filesystem::exists(file("out.wav")));
}

INSTANTIATE_TEST_SUITE_P(BadInputAndUsage, FailureTest, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, AnEffectModuleThatCannotBeLoadedIsNamedWithItsCode) {
    writeSilence(file("in.wav"), 48000);
    const std::string module = file("missing.so").string();
    // ToolTest::run passes only the drive C, so a test that needs another variable calls runTool
    // and has to give the drive again.
    const ToolRun run = runTool({"render", file("in.wav").string(), file("out.wav").string()},
                                {{"VELOMAR_DRIVE_C", drive}, {"VELOMAR_APO_MODULE", module}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(module + ": cannot load the effect module"), std::string::npos)
        << run.err;
    // HRESULT_FROM_WIN32 puts the Win32 code into the low bits of 0x80070000: ERROR_MOD_NOT_FOUND
    // is 126, or 0x7E, which gives 0x8007007E.
    EXPECT_NE(run.err.find("HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (0x8007007E)"),
              std::string::npos);
}

// The list of verbs is expected on standard output although the status is 2; the failure rows
// above look for their messages on standard error.
TEST_F(ToolTest, WithoutArgumentsListsTheVerbs) {
    const ToolRun run = this->run({});
    EXPECT_EQ(run.status, 2);
    for (const char* verb : {"render", "fit", "profile"})
        EXPECT_NE(run.out.find(verb), std::string::npos) << run.out;
}

}  // namespace
