/*
 * Judges a profile file's bytes and words the outcome for a person, and writes a profile back as
 * file text. parseProfile lets the reader's functions take the values, turns a thrown failure into
 * a refusal, then gathers warnings and puts the values to the limits. A refusal at either stage
 * returns at once, without a profile or warnings. profileText goes the other way, from values to
 * lines.
 */
#include "profile/profile_text.h"

#include <cstdio>

#include "profile/profile_parser.h"

namespace {

// Counted in bytes of the token before escaping, so 40 unprintable bytes still show as 160
// characters.
constexpr std::size_t longestTokenShown = 40;

// 'abc', cut and with unprintable bytes as \xNN, so that the message stays one short line.
std::string quoted(std::string_view token) {
    std::string shown;
    // Unsigned, so that byte 0xe9 prints as \xe9 and not as a sign-extended negative number.
    for (unsigned char c : token.substr(0, longestTokenShown)) {
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        }
    }
    return "'" + shown + (token.size() > longestTokenShown ? "...'" : "'");
}

// A failure of the reader in a person's words first ("line 3 is missing", "line 2, value 4:
// 'abc' is not a number"), with the reader's own reason after it.
std::string readerRefusal(ProfileBytes bytes, const ProfileFailure& failure) {
    const std::string reason = std::string(" (") + failure.reason + ")";
    if (failure.line == 0) return std::string(failure.reason);
    // The failure holds only positions, so the line is read again from the same bytes. Missing and
    // cut lines are told apart first, because a missing line also reads as empty.
    const ProfileLine read = profileLineIn(bytes, failure.line);
    const std::string line = "line " + std::to_string(failure.line);
    if (read.missing) return line + " is missing" + reason;
    if (read.cut) return line + " is longer than any profile line (over 64 KiB)" + reason;
    const std::vector<std::string_view> tokens = profileTokens(read.text);
    const bool range = failure.kind == ProfileFailure::Kind::outOfRange;
    // No single value at fault means an age profile's line, which holds one integer; its first
    // token is the one to quote.
    if (failure.value == 0) {
        if (tokens.empty())
            return line + " is empty; it must hold " +
                   (failure.line == 2 ? "the age in years" : "a whole number (0 will do)") + reason;
        return line + ": " + quoted(tokens[0]) +
               (range ? " is beyond the range of a whole number" : " is not a whole number") +
               reason;
    }
    const auto value = static_cast<std::size_t>(failure.value);
    if (tokens.empty()) return line + " is empty; it must hold 12 numbers" + reason;
    // The reader stopped where the values ran out: a line of 5 numbers failing at value 6 is
    // reported as having 5 values.
    if (value > tokens.size())
        return line + " has " + std::to_string(tokens.size()) +
               (tokens.size() == 1 ? " value" : " values") + "; it must hold 12" + reason;
    return line + ", value " + std::to_string(value) + ": " + quoted(tokens[value - 1]) +
           (range ? " is beyond the range of a level" : std::string(" is ") + notANumber) + reason;
}

ListenerProfile profileOf(const AudiogramLines& lines) {
    // Line 2: values 1 to 5 are the left ear, 7 to 11 the right.
    EarLevels left{}, right{};
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = lines.line2[i];
        right[i] = lines.line2[6 + i];
    }
    return ListenerProfile::audiogram(left, right);
}

// Five levels, a 0, five levels and a 0 make the 12 numbers the reader asks for, with the right
// ear starting at value 7.
std::string twelveNumbers(const ListenerProfile& profile) {
    std::string line;
    for (float level : profile.left) line += shortestFloatText(level) + " ";
    line += "0 ";
    for (float level : profile.right) line += shortestFloatText(level) + " ";
    line += "0";
    return line;
}

}  // namespace

ParsedProfile parseProfile(std::optional<std::string_view> bytes) {
    ParsedProfile parsed;
    // Both of the reader's exception types derive from ProfileReadError, so the one handler takes
    // either. Other exceptions, such as a failed allocation, pass to the caller.
    try {
        const bool audiogram = audiogramMarkerIn(bytes);
        parsed.profile = audiogram ? profileOf(audiogramLinesIn(bytes))
                                   : ListenerProfile::ofAge(ageLinesIn(bytes).age);
    } catch (const ProfileReadError& error) {
        parsed.verdict = Verdict::refused;
        parsed.failure = error.failure;
        parsed.refusal = readerRefusal(bytes, error.failure);
        return parsed;
    }
    for (const ProfileWarning& warning : profileWarningsIn(bytes)) {
        parsed.warnings.push_back(warning.message);
        if (warning.kind == ProfileWarning::Kind::line1NotAudiogram) {
            const std::string shown = quoted(profileLineIn(bytes, 1).text);
            // Takes off the quote marks that quoted adds; the dots of a shortened line stay.
            parsed.shortfall = {ProfileShortfall::Kind::audiogramReadAsAge,
                                shown.substr(1, shown.size() - 2)};
        }
    }
    // A misread AUDIOGRAM line goes first: the age is then only a by-product of it, so its lack of
    // loss is not reported in its place.
    if (parsed.shortfall.kind == ProfileShortfall::Kind::none && !parsed.profile->isAudiogram() &&
        ageGivesNoLoss(parsed.profile->age))
        parsed.shortfall.kind = ProfileShortfall::Kind::ageWithoutLoss;
    const ProfileJudgement judgement = judgeProfile(*parsed.profile);
    if (const ProfileFinding* refused = judgement.refusal()) {
        parsed.verdict = Verdict::refused;
        parsed.refusal = refused->placeInFile() + ": " + refused->words();
        // frequencyIndex counts from 0 within one ear: index 2 is value 3 on the left and value 9
        // on the right.
        const int value = refused->frequencyIndex + (refused->rightEar ? 7 : 1);
        parsed.failure = {ProfileFailure::Kind::unusableLevel, 2, value, refused->reason};
        parsed.profile.reset();
        parsed.warnings.clear();
        parsed.shortfall = {};
        return parsed;
    }
    for (const ProfileFinding& finding : judgement.findings)
        parsed.warnings.push_back(finding.placeInFile() + ": " + finding.words());
    // Only warnings count here; a shortfall does not change the verdict by itself.
    parsed.verdict = parsed.warnings.empty() ? Verdict::accepted : Verdict::warned;
    return parsed;
}

std::string profileText(const ListenerProfile& profile) {
    if (!profile.isAudiogram()) return "AGE\n" + std::to_string(profile.age) + "\n0\n";
    const std::string levels = twelveNumbers(profile);
    return "AUDIOGRAM\n" + levels + "\n" + levels + "\n";
}
