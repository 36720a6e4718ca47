/*
 * Puts one table of format questions to both the input and the output side of a TestApo and checks
 * three outcomes. Acceptance returns the requested type itself, adjustment returns a different
 * type holding the suggestion, and refusal leaves the result alone. The suite is parameterised by
 * Side and askFormat picks the matching method, so both sides are held to the same rule. For each
 * row the test rewrites the flags in the registration record before asking.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>

#include "tests/apo/apo_test_support.h"

namespace {

enum class Side { input, output };

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages.
void PrintTo(Side side, std::ostream* out) {
    *out << (side == Side::input ? "input" : "output");
}

HRESULT askFormat(TestApo& apo, Side side, IAudioMediaType* opposite, IAudioMediaType* requested,
                  IAudioMediaType** supported) {
    return side == Side::input ? apo.IsInputFormatSupported(opposite, requested, supported)
                               : apo.IsOutputFormatSupported(opposite, requested, supported);
}

constexpr auto allMustMatch = static_cast<APO_FLAG>(APO_FLAG_DEFAULT | APO_FLAG_INPLACE);
constexpr auto channelsMustMatch = static_cast<APO_FLAG>(APO_FLAG_SAMPLESPERFRAME_MUST_MATCH);
// NaN compares false against every bound, so a pair of less-than and greater-than checks would let
// it through; the table expects a refusal.
const FLOAT notANumber = std::numeric_limits<FLOAT>::quiet_NaN();

// An empty opposite is passed as a null pointer, and suggested is read only when the result is
// S_FALSE.
struct RuleCase {
    const char* name;
    APO_FLAG flags;
    UNCOMPRESSEDAUDIOFORMAT requested;
    std::optional<UNCOMPRESSEDAUDIOFORMAT> opposite;
    HRESULT result;
    UNCOMPRESSEDAUDIOFORMAT suggested;  // what S_FALSE hands back
};

// The rows fix the limits at 1 to 4096 channels and 10 to 384000 frames per second. A requested
// format is pulled into range, but an opposite outside it is refused: 768000 becomes 384000 when
// requested, while an opposite at 400000 fails. A channel count changed without an opposite loses
// its mask, so 5000 channels become 4096 with mask 0; a count taken from the opposite brings the
// opposite's mask along. In the last row only channels are flagged, so 3 channels at 44100 become
// 2 and the rate stays.
const RuleCase ruleCases[] = {
    {"float stream without opposite is accepted",
     allMustMatch,
     floatFormat(2, 48000.0f),
     {},
     S_OK,
     {}},
    {"float stream matching its opposite is accepted",
     allMustMatch,
     floatFormat(2, 48000.0f),
     floatFormat(2, 48000.0f),
     S_OK,
     {}},
    {"channel count and mask follow the opposite", allMustMatch, floatFormat(3, 48000.0f, 0x7),
     floatFormat(2, 48000.0f, 0x3), S_FALSE, floatFormat(2, 48000.0f, 0x3)},
    {"rate follows the opposite", allMustMatch, floatFormat(2, 44100.0f), floatFormat(2, 48000.0f),
     S_FALSE, floatFormat(2, 48000.0f)},
    {"integer samples become float",
     allMustMatch,
     pcm16Format(2, 48000.0f),
     {},
     S_FALSE,
     floatFormat(2, 48000.0f)},
    {"no channels become one without a mask",
     allMustMatch,
     floatFormat(0, 48000.0f),
     {},
     S_FALSE,
     floatFormat(1, 48000.0f, 0)},
    {"too many channels are cut to the limit",
     allMustMatch,
     floatFormat(5000, 48000.0f),
     {},
     S_FALSE,
     floatFormat(4096, 48000.0f, 0)},
    {"too slow a rate rises to the limit",
     allMustMatch,
     floatFormat(2, 5.0f),
     {},
     S_FALSE,
     floatFormat(2, 10.0f)},
    {"too fast a rate falls to the limit",
     allMustMatch,
     floatFormat(2, 768000.0f),
     {},
     S_FALSE,
     floatFormat(2, 384000.0f)},
    {"everything adjusted at once", allMustMatch, pcm16Format(6, 22050.0f),
     floatFormat(2, 48000.0f), S_FALSE, floatFormat(2, 48000.0f)},
    {"a rate that is not a number is refused",
     allMustMatch,
     floatFormat(2, notANumber),
     {},
     APOERR_FORMAT_NOT_SUPPORTED,
     {}},
    {"an integer opposite is refused",
     allMustMatch,
     floatFormat(2, 48000.0f),
     pcm16Format(2, 48000.0f),
     APOERR_FORMAT_NOT_SUPPORTED,
     {}},
    {"an opposite without channels is refused",
     allMustMatch,
     floatFormat(2, 48000.0f),
     floatFormat(0, 48000.0f),
     APOERR_FORMAT_NOT_SUPPORTED,
     {}},
    {"an opposite too fast is refused",
     allMustMatch,
     floatFormat(2, 48000.0f),
     floatFormat(2, 400000.0f),
     APOERR_FORMAT_NOT_SUPPORTED,
     {}},
    {"without must-match flags the opposite is no constraint",
     APO_FLAG_INPLACE,
     floatFormat(3, 44100.0f),
     floatFormat(2, 48000.0f),
     S_OK,
     {}},
    {"only the flagged aspect follows the opposite", channelsMustMatch, floatFormat(3, 44100.0f),
     floatFormat(2, 48000.0f), S_FALSE, floatFormat(2, 44100.0f, 0x3)},
};

class FormatRule : public testing::TestWithParam<Side> {
  protected:
    // Declared before apo, which is given its address and must be destroyed first.
    APO_REG_PROPERTIES registration = testRegistration();
    TestApo apo{&registration};
};

TEST_P(FormatRule, AcceptsAdjustsOrRefusesPerTheRuleAndTheOpposite) {
    for (const RuleCase& c : ruleCases) {
        registration.Flags = c.flags;
        MediaTypeRef requested(c.requested);
        std::optional<MediaTypeRef> opposite;
        // Built in place, and kept outside the if so that the type lives until the question has
        // been answered.
        if (c.opposite) opposite.emplace(*c.opposite);

        // A non-null address that is no media type. It is only compared, never called through, and
        // shows whether the method wrote to the result.
        IAudioMediaType* sentinel = reinterpret_cast<IAudioMediaType*>(&registration);
        IAudioMediaType* answer = sentinel;
        const HRESULT hr = askFormat(apo, GetParam(), opposite ? opposite->get() : nullptr,
                                     requested.get(), &answer);
        // Must stop the test on a mismatch, because the branches below treat answer according to
        // hr.
        ASSERT_EQ(hr, c.result) << c.name;
        if (hr == S_OK) {
            EXPECT_EQ(answer, requested.get()) << c.name;
            answer->Release();  // the reference the answer came with
        } else if (hr == S_FALSE) {
            ASSERT_NE(answer, requested.get()) << c.name;
            // Adopts the reference that came with the suggestion, so it is released at the end of
            // the branch.
            MediaTypeRef suggestion;
            *suggestion.put() = answer;
            EXPECT_EQ(suggestion.description(), c.suggested) << c.name;
        } else {
            EXPECT_EQ(answer, sentinel) << c.name << ": a refusal leaves the result alone";
        }
    }
}

TEST_P(FormatRule, MissingOrUndescribableFormatsFailWithoutAnAnswer) {
    MediaTypeRef good(floatFormat(2, 48000.0f));
    UndescribableMediaType undescribable;
    IAudioMediaType* answer = nullptr;
    EXPECT_EQ(askFormat(apo, GetParam(), nullptr, nullptr, &answer), E_POINTER);
    EXPECT_EQ(askFormat(apo, GetParam(), good.get(), good.get(), nullptr), E_POINTER);
    // A media type's own failure code is passed on unchanged, whether it is the requested format
    // or the opposite.
    EXPECT_EQ(askFormat(apo, GetParam(), nullptr, &undescribable, &answer),
              UndescribableMediaType::failure);
    EXPECT_EQ(askFormat(apo, GetParam(), &undescribable, good.get(), &answer),
              UndescribableMediaType::failure);
    // Shared by the calls above, so one check shows that none of them left a type behind.
    EXPECT_EQ(answer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothSides, FormatRule, testing::Values(Side::input, Side::output),
                         [](const testing::TestParamInfo<Side>& info) {
                             // The returned text becomes the last part of the test name, where
                             // only letters, digits and underscores are allowed.
                             return info.param == Side::input ? "Input" : "Output";
                         });

}  // namespace
