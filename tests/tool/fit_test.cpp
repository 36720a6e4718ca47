/*
 * Runs the fit command on profile files and checks the numbers it prints, its warnings and the
 * plots it writes. rowsOf turns the text of one channel processor back into arrays of nine bands,
 * which the parameterised cases compare with expected levels, gains and ratios. Other tests cover
 * a run without a profile, files that are read otherwise than they look, and the image format
 * chosen by the plot's file name.
 */
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/saved_text.h"
#include "tests/tool/tool_runner.h"

namespace {

using Bands = std::array<double, 9>;

struct ProcessorRows {
    Bands levels{}, gains{}, ratios{};
    // Stays false when the heading is missing. Tests must check it first, since the zeroed arrays
    // would otherwise pass for a processor without gain.
    bool found = false;
};

// Where a level is printed as not measured.
constexpr double notMeasured = std::numeric_limits<double>::quiet_NaN();

// The rows printed under "channel processor N (...)", each a label of 14 characters and nine
// cells: "n/m" reads as notMeasured, and an expansion's mark after a ratio is dropped.
ProcessorRows rowsOf(const std::string& out, int channel) {
    ProcessorRows rows;
    // The " (" after the number keeps processor 1 from matching a heading such as 10.
    const std::size_t heading = out.find("channel processor " + std::to_string(channel) + " (");
    if (heading == std::string::npos) return rows;
    std::istringstream lines(out.substr(out.find('\n', heading) + 1));
    std::string line;
    // Four rows are read: the centre frequencies, which match none of the labels below and are
    // dropped, then levels, gains and ratios. The tone rows after them are left alone.
    for (int row = 0; row < 4 && std::getline(lines, line); ++row) {
        const std::string label = line.substr(0, 14);
        std::istringstream values(line.substr(14));
        Bands bands{};
        for (double& value : bands) {
            std::string cell;
            values >> cell;
            // The mark has to go before the comparison with "n/m" and the conversion. A missing
            // cell stays empty and makes std::stod throw, so a short row fails the test.
            if (!cell.empty() && cell.back() == '*') cell.pop_back();
            value = cell == "n/m" ? notMeasured : std::stod(cell);
        }
        if (label.find("level") != std::string::npos) rows.levels = bands;
        if (label.find("gain") != std::string::npos) rows.gains = bands;
        if (label.find("ratio") != std::string::npos) rows.ratios = bands;
    }
    rows.found = true;
    return rows;
}

// One profile and what a single processor must print for it. Each array runs from 62.5 Hz to 16
// kHz in octaves, so an audiogram's five values for an ear stand at indexes 2 to 6.
struct FitCase {
    const char* name;
    const char* profile;
    int channel;
    Bands levels, gains, ratios;
};

// Test names in listings show the case, not its bytes.
void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

// In these rows the gain is 25 times the ratio less one: 40 dB at 250 Hz has ratio 1.056 and gain
// 1.4, and 15 dB has 0.716 and -7.1. The sixth and twelfth audiogram values, 60 and 65 in the
// second case, show up in no band. Age 60 has estimated levels in all nine bands, but gain 0 and
// ratio 1 in the first two and the last.
const FitCase fitCases[] = {
    {"FortyDecibelsEverywhereLeft",
     "AUDIOGRAM\n40 40 40 40 40 0 40 40 40 40 40 0\n0 0 0 0 0 0 0 0 0 0 0 0\n",
     0,
     {notMeasured, notMeasured, 40, 40, 40, 40, 40, notMeasured, notMeasured},
     {0, 0, 1.4, 10.4, 19.4, 17.4, 16.4, 0, 0},
     {1, 1, 1.056, 1.416, 1.776, 1.696, 1.656, 1, 1}},
    {"RightEarFromValuesSevenToEleven",
     "AUDIOGRAM\n10 20 30 40 50 60 15 25 35 45 55 65\n0 0 0 0 0 0 0 0 0 0 0 0\n",
     1,
     {notMeasured, notMeasured, 15, 25, 35, 45, 55, notMeasured, notMeasured},
     {0, 0, -7.1, 5.0, 17.1, 18.2, 20.3, 0, 0},
     {1, 1, 0.716, 1.2, 1.684, 1.728, 1.812, 1, 1}},
    {"ChannelsBeyondTheAudiogramHaveNoLoss",
     "AUDIOGRAM\n10 20 30 40 50 60 15 25 35 45 55 65\n0 0 0 0 0 0 0 0 0 0 0 0\n",
     2,
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"AgeSixtyOnEveryProcessor",
     "AGE\n60\n0\n",
     4,
     {4.2938, 4.2938, 5.4961, 6.0255, 7.8473, 12.4571, 20.2085, 30.4141, 30.4141},
     {0, 0, -13.9797, -4.8156, 4.7492, 4.1782, 5.5811, 8.7449, 0},
     {1, 1, 0.4408, 0.8074, 1.19, 1.1671, 1.2232, 1.3498, 1}},
    {"AgeBelowEighteenCountsAsEighteen",
     "AGE\n10\n0\n",
     0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, 1, 1, 1, 1, 1, 1, 1, 1}},
};

class FitTest : public ToolTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, PrintsThePrescriptionOfEachChannelProcessor) {
    const FitCase& c = GetParam();
    writeText(file("profile.txt"), c.profile);
    // The this-> is needed: inside its own initialiser, run already names the new variable and
    // hides the method.
    const ToolRun run = this->run({"fit", "--profile", file("profile.txt").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const ProcessorRows rows = rowsOf(run.out, c.channel);
    ASSERT_TRUE(rows.found) << run.out;
    for (std::size_t band = 0; band < 9; ++band) {
        // NaN equals nothing, itself included, so EXPECT_NEAR would fail on a band that is rightly
        // not measured.
        if (std::isnan(c.levels[band]))
            EXPECT_TRUE(std::isnan(rows.levels[band])) << "band " << band;
        else
            EXPECT_NEAR(rows.levels[band], c.levels[band], 0.006) << "band " << band;
        // Expected values carry up to four decimals and the tool prints fewer, so the tolerances
        // cover the rounding: -13.9797 may be printed as -13.98. Ratios are printed finer and get
        // a tenth of the tolerance.
        EXPECT_NEAR(rows.gains[band], c.gains[band], 0.006) << "band " << band;
        EXPECT_NEAR(rows.ratios[band], c.ratios[band], 0.0006) << "band " << band;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FitTest, ::testing::ValuesIn(fitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, FitWithoutAnyProfileShowsTheNoLossDefault) {
    const ToolRun run = this->run({"fit"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("none: age-18 default"), std::string::npos) << run.out;
    const ProcessorRows rows = rowsOf(run.out, 1);
    ASSERT_TRUE(rows.found);
    // Exact comparison is meant: the age-18 default prescribes no gain at all, not a small one.
    for (double gain : rows.gains) EXPECT_EQ(gain, 0.0);
}

TEST_F(ToolTest, FitWarnsInOneLineWhereTheEffectReadsTheFileOtherwiseThanItLooks) {
    // Follows a first line that is not the exact marker. Read as an age profile, the line's first
    // number, 20, becomes the age that the warning names.
    const std::string ages = "\n20,25,35,45,55,0,20,25,35,45,55,0\n0\n";
    struct Case {
        const char* name;
        std::string profile;
        std::string warning;  // empty: none
    };
    const Case cases[] = {
        {"audiogram", "AUDIOGRAM\n40 40 40 40 40 0 40 40 40 40 40 0\n0 0 0 0 0 0 0 0 0 0 0 0\n",
         ""},
        {"lower-case marker", "audiogram" + ages,
         "warning: line 1 is not AUDIOGRAM: the effect reads this file as an age profile, age 20"},
        {"UTF-16", asUtf16(withCrLf("AGE\n60\n0\n"), false),
         "warning: the file is UTF-16 text (little-endian, with a byte-order mark), read as the "
         "characters it holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file("profile.txt"), c.profile);
        const ToolRun run = this->run({"fit", "--profile", file("profile.txt").string()});
        // A warning does not fail the run: the status stays 0 in all three cases.
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.warning.empty()) {
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
            continue;
        }
        // Comparing the whole error output proves that there is one line, starting with the path,
        // and nothing else.
        EXPECT_EQ(run.err, file("profile.txt").string() + ": " + c.warning + "\n");
    }
}

// The extension names the test, the plot file and thereby the format asked for; no other option
// tells the tool which image to draw.
struct PlotCase {
    const char* extension;
    const char* mark;  // what the file must start with or hold
    bool atStart;
};

// Test names in listings show the case, not its bytes.
void PrintTo(const PlotCase& c, std::ostream* os) {
    *os << c.extension;
}

class PlotTest : public ToolTest, public ::testing::WithParamInterface<PlotCase> {};

TEST_P(PlotTest, DrawsAnImageOfTheAskedKind) {
    writeText(file("profile.txt"),
              "AUDIOGRAM\n20 25 35 50 60 0 15 25 30 45 55 0\n0 0 0 0 0 0 0 0 0 0 0 0\n");
    const std::filesystem::path plot = file(std::string("fit.") + GetParam().extension);
    const ToolRun run =
        this->run({"fit", "--profile", file("profile.txt").string(), "--plot", plot.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string image = readText(plot);
    const std::size_t at = image.find(GetParam().mark);
    ASSERT_NE(at, std::string::npos);
    // The PNG signature has to be the first bytes of the file, while an SVG may have a prologue
    // before its root element.
    if (GetParam().atStart) {
        EXPECT_EQ(at, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlotTest,
                         ::testing::Values(PlotCase{"png", "\x89PNG\r\n\x1a\n", true},
                                           PlotCase{"svg", "<svg", false}),
                         [](const auto& info) { return std::string(info.param.extension); });

}  // namespace
