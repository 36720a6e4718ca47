/*
 * Runs the fit command on small listener profiles and compares its printed table with its --json
 * report, then checks two helpers of the plot directly. processorLines cuts the rows of one
 * channel processor out of the table and cellsOf splits a row into its band cells. The tests pick
 * rows by position: centre frequencies, levels, gains, ratios, then the tones at -60, -40 and -20
 * dBFS. A row added or moved in the table shifts the indexes used here.
 */
#include "tools/reports/fit_report.h"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool/tool_runner.h"

namespace {

constexpr char slopingAudiogram[] =
    "AUDIOGRAM\n-10 20 30 40 50 0 15 25 35 45 55 0\n0 0 0 0 0 0 0 0 0 0 0 0\n";

// The lines of out from the heading of channel processor channel to the next blank-free heading.
std::vector<std::string> processorLines(const std::string& out, int channel) {
    std::vector<std::string> lines;
    // Without the heading, find gives npos and substr throws std::out_of_range, so the test fails
    // instead of going on with no rows.
    std::istringstream text(out.substr(out.find("channel processor " + std::to_string(channel))));
    std::string line;
    // Drops the rest of the heading, so that index 0 is the row of centre frequencies. The rows
    // end at the first line not indented by two spaces.
    std::getline(text, line);
    while (std::getline(text, line) && line.rfind("  ", 0) == 0) lines.push_back(line);
    return lines;
}

std::vector<std::string> cellsOf(const std::string& line) {
    // The label takes the first 14 characters and may hold spaces itself, so it is cut off by
    // width; a shorter line makes substr throw.
    std::istringstream text(line.substr(14));
    std::vector<std::string> cells;
    for (std::string cell; text >> cell;) cells.push_back(cell);
    return cells;
}

class FitReportTest : public ToolTest {
  protected:
    ToolRun fit(const std::string& profile, const std::vector<std::string>& options = {}) {
        // The file name is fixed because the report's title quotes it; a second call in one test
        // overwrites the profile of the first.
        writeText(file("listener.txt"), profile);
        std::vector<std::string> args = {"fit", "--profile", file("listener.txt").string()};
        args.insert(args.end(), options.begin(), options.end());
        return run(args);
    }
};

TEST_F(FitReportTest, TheJsonReportHoldsWhatTheTableSays) {
    const ToolRun table = fit(slopingAudiogram);
    const ToolRun json = fit(slopingAudiogram, {"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["title"], "Fit of listener.txt (audiogram)");
    EXPECT_NE(table.out.find("Fit of listener.txt (audiogram)"), std::string::npos);
    EXPECT_EQ(report["profile"]["form"], "audiogram");
    EXPECT_EQ(report["toneLevelsDbfs"], nlohmann::json::parse("[-60, -40, -20]"));
    ASSERT_EQ(report["processors"].size(), 5u);
    for (int c = 0; c < 5; ++c) {
        const nlohmann::json& processor = report["processors"][c];
        EXPECT_EQ(processor["index"], c);
        // An audiogram describes two ears, so processors 0 and 1 take its levels and 2 to 4 are
        // fitted as having no loss.
        EXPECT_EQ(processor["levels"], c < 2 ? "audiogram" : "no loss");
        const std::vector<std::string> lines = processorLines(table.out, c);
        ASSERT_EQ(lines.size(), 7u) << table.out;
        ASSERT_EQ(processor["bands"].size(), 9u);
        for (std::size_t band = 0; band < 9; ++band) {
            const nlohmann::json& b = processor["bands"][band];
            // Octaves from 62.5 Hz: band 2 is 250 Hz and band 8 is 16000 Hz. The values are exact
            // in binary, hence no tolerance.
            EXPECT_EQ(b["centreHz"], 62.5 * std::exp2(band));
            // Five values per ear fill bands 2 to 6, 250 Hz to 4 kHz; the two bands on either side
            // have no measurement.
            EXPECT_EQ(b["measured"], c < 2 && band >= 2 && band <= 6) << c << " " << band;
            // The table shows two decimals, which can be off by 0.005 from the report's unrounded
            // number; 0.006 allows for that and little more.
            EXPECT_NEAR(std::stod(cellsOf(lines[2])[band]), b["gainDb"].get<double>(), 0.006);
            EXPECT_EQ(b["expansion"], b["ratio"].get<double>() < 1);
            ASSERT_EQ(b["measuredGainDb"].size(), 3u);
            for (std::size_t t = 0; t < 3; ++t)
                EXPECT_NEAR(std::stod(cellsOf(lines[4 + t])[band]),
                            b["measuredGainDb"][t].get<double>(), 0.006);
        }
    }
    // Channel 0's 250 Hz band: -10 dB HL prescribes a ratio below 1.
    EXPECT_EQ(report["processors"][0]["bands"][2]["expansion"], true);
}

TEST_F(FitReportTest, BandsOutsideTheAudiogramAreNotMeasuredAndAnExpansionIsMarked) {
    const ToolRun run = fit(slopingAudiogram);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = processorLines(run.out, 0);
    EXPECT_EQ(cellsOf(lines[1]), (std::vector<std::string>{"n/m", "n/m", "-10.00", "20.00", "30.00",
                                                           "40.00", "50.00", "n/m", "n/m"}));
    // The mark is attached to its number, so a marked ratio still counts as one cell. Band 2 has
    // -10 dB HL and is marked; band 3, with 20 dB HL, must end in a digit.
    EXPECT_EQ(cellsOf(lines[3])[2].back(), '*');
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(cellsOf(lines[3])[3].back())));
    EXPECT_NE(run.out.find("n/m: not measured"), std::string::npos);
    EXPECT_NE(run.out.find("* ratio below 1: expansion"), std::string::npos);
    for (const char* row : {"  at -60 dBFS", "  at -40 dBFS", "  at -20 dBFS"})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;

    // Estimated levels are no measurement to mark, and no ratio is below 1 at age 18.
    const ToolRun age = fit("AGE\n18\n0\n");
    EXPECT_EQ(age.out.find("n/m"), std::string::npos) << age.out;
    EXPECT_EQ(age.out.find('*'), std::string::npos) << age.out;
}

TEST_F(FitReportTest, TheTableStaysAlignedForExtremeLevels) {
    const ToolRun run =
        fit("AUDIOGRAM\n-3e38 199.99 0.001 -100 200 0 1 2 3 4 5 0\n0 0 0 0 0 0 0 0 0 0 0 0\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = processorLines(run.out, 0);
    ASSERT_EQ(lines.size(), 7u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.size(), lines[0].size()) << line;
        // Nine cells mean that no number grew into its neighbour, as a wide one like -3e38 could;
        // equal line lengths alone would not show that.
        EXPECT_EQ(cellsOf(line).size(), 9u) << line;
    }
    // Every column ends where its centre frequency ends.
    for (const std::string& line : lines)
        for (std::size_t at = 14; at < line.size(); ++at)
            if (at + 1 == line.size() || (line[at + 1] == ' ' && line[at] != ' ')) {
                // A character followed by a space or the line's end closes a cell, and the heading
                // row must have a character in that same column.
                EXPECT_NE(lines[0][at], ' ') << line;
            }
}

ProcessorFit withMeasured(double at60, double at40, double at20) {
    ProcessorFit fit;
    // Adding the band number gives the curves a slope but keeps the distance between two of them
    // the same in every band, so the arguments alone decide whether they coincide.
    for (std::size_t band = 0; band < fit.bands.size(); ++band)
        fit.bands[band].measuredGainDb = {at60 + band, at40 + band, at20 + band};
    return fit;
}

TEST(FitPlotLegend, CurvesThatCoincideSaySo) {
    EXPECT_EQ(measuredCurveLabels(withMeasured(5, 5.01, 2))[1],
              "measured, tone at -40 dBFS (same as at -60 dBFS)");
    // A curve 3 dB away from the others keeps its plain label, although the first two coincide.
    EXPECT_EQ(measuredCurveLabels(withMeasured(5, 5.01, 2))[2], "measured, tone at -20 dBFS");
    EXPECT_EQ(measuredCurveLabels(withMeasured(5, 6, 5))[2],
              "measured, tone at -20 dBFS (same as at -60 dBFS)");
    EXPECT_EQ(measuredCurveLabels(withMeasured(5, 5.2, 6))[1], "measured, tone at -40 dBFS");
}

TEST(FitPlotAudiogram, TheLevelAxisReachesAStepAboveTheHighestLevel) {
    // The top is at least one step beyond -10: both 40 and -10 give -20. A level of -15 lies past
    // -10, so it counts as -20 and the step above that is -30.
    EXPECT_EQ(audiogramTopDbHl(40), -20);
    EXPECT_EQ(audiogramTopDbHl(-10), -20);
    EXPECT_EQ(audiogramTopDbHl(-15), -30);
    EXPECT_EQ(audiogramTopDbHl(-20), -30);
}

}  // namespace
