/*
 * Checks the text form of GUIDs and the task memory calls. The GUID tests share one table of
 * values and expected texts and run it through both the call that fills a caller's buffer and the
 * one that allocates the text, which the caller must release with CoTaskMemFree.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

struct GuidText {
    GUID guid;
    const char16_t* text;
};

const GuidText guidTexts[] = {
    {{0x3F8B1D64, 0x52A7, 0x4C19, {0x9E, 0x06, 0xB7, 0xD2, 0xA5, 0xC4, 0xE8, 0x13}},
     u"{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}"},
    {{0xFD7F2B29, 0x24D0, 0x4B5C, {0xB1, 0x77, 0x59, 0x2C, 0x39, 0xF9, 0xCA, 0x10}},
     u"{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}"},
    {{0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}},
     u"{00000000-0000-0000-0000-000000000000}"},
    {{0x0000000A, 0x00B0, 0x0C00, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
     u"{0000000A-00B0-0C00-0123-456789ABCDEF}"},
};

TEST(GuidText, StringFromGUID2WritesUpperCaseRegistryFormWithTerminator) {
    for (const GuidText& example : guidTexts) {
        // One element more than the 39 needed: 38 characters of text plus the terminator. The last
        // element keeps its # if the call stays within its room.
        WCHAR buffer[40];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(StringFromGUID2(example.guid, buffer, 39), 39);
        EXPECT_EQ(std::u16string(buffer), example.text);
        EXPECT_EQ(buffer[39], u'#') << "nothing is written past the terminator";
    }
}

TEST(GuidText, StringFromGUID2RefusesRoomForLessThan39Characters) {
    WCHAR buffer[39] = {u'#'};
    EXPECT_EQ(StringFromGUID2(guidTexts[0].guid, buffer, 38), 0);
    // A refused call must leave the buffer untouched, not partly filled.
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(StringFromGUID2(guidTexts[0].guid, nullptr, 39), 0);
}

TEST(GuidText, StringFromCLSIDGivesTheSameTextInTaskMemory) {
    for (const GuidText& example : guidTexts) {
        LPOLESTR text = nullptr;
        ASSERT_EQ(StringFromCLSID(example.guid, &text), S_OK);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), example.text);
        CoTaskMemFree(text);
    }
}

TEST(TaskMemory, AllocatesWritableBlocksThatCoTaskMemFreeReleases) {
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(1092));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[1091] = 2;
    CoTaskMemFree(block);
    // A request for zero bytes still gives a non-null block, which has to be freed like any other.
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
    CoTaskMemFree(nullptr);
}

}  // namespace
