/*
 * Turns listening levels or an age from the command line into a profile and writes it. Both
 * commands take the same path: build the profile, have it judged, write it, print what was
 * written. Judging comes before writing, so a refused profile leaves the output file untouched. An
 * empty output stands for the installed profile, and only then is the saved profile handed on.
 * Results go to standard output, warnings and the note on a backup to standard error.
 */
#include "tools/velomar/profile_command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "profile/profile_limits.h"
#include "profile/profile_text.h"
#include "tools/common/tool_failure.h"
#include "tools/files/profile_file.h"
#include "tools/reports/saved_profile_reach.h"

namespace {

// Strips blanks and tabs at both ends; text of nothing else gives an empty string, which the
// number parser then refuses.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

EarLevels parseEarLevels(const std::string& option, const std::string& text) {
    const ToolFailure usage =
        badUsage(option + ": expected five levels in dB HL at 250,500,1000,2000,4000 Hz " +
                 "separated by commas, got \"" + text + "\"");
    EarLevels levels{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i + 1 == levels.size();
        // The last level must have no comma after it and the others must have one. "20,25,30"
        // fails at i = 2, where no comma follows though two levels are still due; a sixth level
        // fails at i = 4, where a comma still follows.
        if (last != (comma == std::string::npos)) throw usage;
        const std::string token =
            trimmed(text.substr(start, last ? std::string::npos : comma - start));
        // "20, 25" and "+5" are written by people; from_chars takes neither blank nor plus.
        const char* begin =
            token.data() + (token.size() > 1 && token[0] == '+' && token[1] != '-' ? 1 : 0);
        const char* end = token.data() + token.size();
        const auto result = std::from_chars(begin, end, levels[i]);
        if (result.ec == std::errc::result_out_of_range)
            throw badUsage(option + ": " + token + " dB HL is out of range for the profile");
        // The whole token must be used up: "20dB" parses as 20 but stops at the d. An empty token,
        // as in "20,,30", fails here too.
        if (result.ec != std::errc() || result.ptr != end)
            throw badUsage(option + " at " + std::to_string(audiogramFrequenciesHz[i]) + " Hz: '" +
                           token + "' is " + notANumber);
        // After the last level comma is npos and this wraps to 0, which does no harm as the loop
        // ends.
        start = comma + 1;
    }
    return levels;
}

// The limits' verdict in the option's words: a refusal fails, a warning is told and the profile
// written all the same.
void judge(const ListenerProfile& profile) {
    const ProfileJudgement judgement = judgeProfile(profile);
    auto said = [](const ProfileFinding& finding) {
        // Only a finding about a level has an ear and a frequency; for others the index is not
        // read.
        const std::string where = !finding.isLevel ? "" : finding.rightEar ? "--right" : "--left";
        return where.empty() ? finding.words()
                             : where + " at " +
                                   std::to_string(audiogramFrequenciesHz[static_cast<std::size_t>(
                                       finding.frequencyIndex)]) +
                                   " Hz: " + finding.words();
    };
    // A refusal throws before the loop below, so no warnings are printed beside it.
    if (const ProfileFinding* refused = judgement.refusal())
        throw badInput(said(*refused) + "; the effect would not use such a profile");
    for (const ProfileFinding& finding : judgement.findings)
        std::fprintf(stderr, "warning: %s\n", said(finding).c_str());
}

std::string levelsText(const EarLevels& levels) {
    std::string text;
    for (float level : levels) text += (text.empty() ? "" : " ") + shortestFloatText(level);
    return text;
}

// Writes the profile and says what else the writer did; the file as the user named it.
std::string writeAndTell(const std::string& output, const ListenerProfile& profile) {
    const FileWritten written = writeProfile(output, profileText(profile));
    if (!written.backup.empty())
        std::fprintf(stderr, "velomar: %s\n", written.backupNote().c_str());
    // With an empty output the writer chose the path, so its own answer is the one to show.
    return output.empty() ? written.path : output;
}

// The installed profile reaches what plays with it, which the last line says.
void handOn(const std::string& output) {
    if (output.empty()) std::printf("%s\n", handOnSavedProfile().c_str());
}

}  // namespace

int writeAudiogramProfile(const std::string& left, const std::string& right,
                          const std::string& output) {
    // Both ears are parsed before anything is built, so an error in either option leaves no file
    // behind.
    const EarLevels leftLevels = parseEarLevels("--left", left);
    const EarLevels rightLevels = parseEarLevels("--right", right);
    const ListenerProfile profile = ListenerProfile::audiogram(leftLevels, rightLevels);
    judge(profile);
    const std::string path = writeAndTell(output, profile);
    std::printf("wrote %s: audiogram, left %s, right %s dB HL at 250 500 1000 2000 4000 Hz\n",
                path.c_str(), levelsText(leftLevels).c_str(), levelsText(rightLevels).c_str());
    handOn(output);
    return 0;
}

int writeAgeProfile(int years, const std::string& output) {
    const ListenerProfile profile = ListenerProfile::ofAge(years);
    judge(profile);
    const std::string path = writeAndTell(output, profile);
    std::printf("wrote %s: age %d\n", path.c_str(), years);
    handOn(output);
    return 0;
}
