/*
 * Checks the media type object made by CreateAudioMediaTypeFromUncompressedAudioFormat: how it
 * reports its format, compares itself with another type, hands out interfaces and counts
 * references. Most tests hold it in a MediaTypeRef, while the threading and creation tests call
 * the factory directly because they look at exact counts and at failed creation. The two
 * table-driven tests make a media type from each row and compare it with the values written beside
 * it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/apo/apo_test_support.h"

namespace {

TEST(AudioMediaType, DescribesTheFormatItWasMadeFrom) {
    const UNCOMPRESSEDAUDIOFORMAT format = floatFormat(6, 44100.0f, 0x3F);
    MediaTypeRef type(format);
    ASSERT_NE(type.get(), nullptr);

    UNCOMPRESSEDAUDIOFORMAT described{};
    EXPECT_EQ(type.get()->GetUncompressedAudioFormat(&described), S_OK);
    EXPECT_EQ(described, format);
    EXPECT_EQ(type.get()->GetUncompressedAudioFormat(nullptr), E_POINTER);

    // Starts as TRUE so that a call that succeeds without writing anything is caught.
    BOOL compressed = TRUE;
    EXPECT_EQ(type.get()->IsCompressedFormat(&compressed), S_OK);
    EXPECT_EQ(compressed, FALSE);
    EXPECT_EQ(type.get()->IsCompressedFormat(nullptr), E_POINTER);
}

struct WaveCase {
    UNCOMPRESSEDAUDIOFORMAT format;
    WORD channels;
    DWORD samplesPerSec;
    WORD bitsPerSample;
    WORD validBits;
    WORD blockAlign;
    DWORD avgBytesPerSec;
};

TEST(AudioMediaType, WaveFormatIsTheExtensibleFormOfTheDescription) {
    // Container size and valid bits are told apart by the last row: 4 bytes give 32 bits per
    // sample although only 24 are valid, one channel makes a block of 4 bytes, and 96000 * 4 is
    // 384000 bytes per second. In the second row 6 * 4 gives 24, and 44100 * 24 gives 1058400.
    const WaveCase cases[] = {
        {floatFormat(2, 48000.0f, 0x3), 2, 48000, 32, 32, 8, 384000},
        {floatFormat(6, 44100.0f, 0x3F), 6, 44100, 32, 32, 24, 1058400},
        {{pcmSubtype, 1, 4, 24, 96000.0f, 0x4}, 1, 96000, 32, 24, 4, 384000},
    };
    for (const WaveCase& c : cases) {
        MediaTypeRef type(c.format);
        // The structure is owned by the media type, so the pointer is used only while type is
        // alive.
        const WAVEFORMATEX* wave = type.get()->GetAudioFormat();
        ASSERT_NE(wave, nullptr);
        const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave);
        EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(wave->nChannels, c.channels);
        EXPECT_EQ(wave->nSamplesPerSec, c.samplesPerSec);
        EXPECT_EQ(wave->wBitsPerSample, c.bitsPerSample);
        EXPECT_EQ(wave->nBlockAlign, c.blockAlign);
        EXPECT_EQ(wave->nAvgBytesPerSec, c.avgBytesPerSec);
        // cbSize counts just the bytes that follow the plain WAVEFORMATEX part.
        EXPECT_EQ(wave->cbSize, sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX));
        // Copied to locals first, since the macros bind their arguments by reference and the
        // structure is byte-packed.
        const WORD validBits = extensible->Samples.wValidBitsPerSample;
        const DWORD mask = extensible->dwChannelMask;
        const GUID subFormat = extensible->SubFormat;
        EXPECT_EQ(validBits, c.validBits);
        EXPECT_EQ(mask, c.format.dwChannelMask);
        EXPECT_TRUE(subFormat == c.format.guidFormatType);
    }
}

struct EqualityCase {
    const char* name;
    UNCOMPRESSEDAUDIOFORMAT other;
    HRESULT result;
    DWORD flags;
};

TEST(AudioMediaType, IsEqualSetsAFlagForEachAspectThatAgrees) {
    constexpr DWORD types = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
    constexpr DWORD data = AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
    constexpr DWORD user = AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
    const UNCOMPRESSEDAUDIOFORMAT base = floatFormat(2, 48000.0f, 0x3);
    // Rate and channel count sit in the basic part of the wave format, so a difference there
    // clears only the data flag. The mask and the subtype sit in the extension, which is the user
    // data: another mask clears both data and user, and another subtype clears the type flag as
    // well.
    const EqualityCase cases[] = {
        {"same description", base, S_OK, types | data | user},
        {"other rate", floatFormat(2, 44100.0f, 0x3), S_FALSE, types | user},
        {"other channel count", floatFormat(1, 48000.0f, 0x3), S_FALSE, types | user},
        {"other channel mask", floatFormat(2, 48000.0f, 0x6), S_FALSE, types},
        {"other subtype", {pcmSubtype, 2, 4, 32, 48000.0f, 0x3}, S_FALSE, 0},
    };
    MediaTypeRef type(base);
    for (const EqualityCase& c : cases) {
        MediaTypeRef other(c.other);
        // Starts with all bits set, so IsEqual has to overwrite the whole value and not merely add
        // bits to it.
        DWORD flags = 0xFFFFFFFF;
        EXPECT_EQ(type.get()->IsEqual(other.get(), &flags), c.result) << c.name;
        EXPECT_EQ(flags, c.flags) << c.name;
    }
}

TEST(AudioMediaType, IsEqualRefusesMissingOrUndescribableFormats) {
    MediaTypeRef type(floatFormat(2, 48000.0f));
    UndescribableMediaType undescribable;
    DWORD flags = 0;
    EXPECT_EQ(type.get()->IsEqual(nullptr, &flags), E_POINTER);
    EXPECT_EQ(type.get()->IsEqual(type.get(), nullptr), E_POINTER);
    EXPECT_EQ(type.get()->IsEqual(&undescribable, &flags), E_INVALIDARG);
}

TEST(AudioMediaType, QueryInterfaceOffersOnlyItsTwoInterfaces) {
    MediaTypeRef type(floatFormat(2, 48000.0f));
    for (const IID& iid : {IID_IUnknown, IID_IAudioMediaType}) {
        void* found = nullptr;
        EXPECT_EQ(type.get()->QueryInterface(iid, &found), S_OK);
        EXPECT_EQ(found, static_cast<void*>(type.get()));
        // Each successful query added a reference; giving it back leaves only the one MediaTypeRef
        // owns.
        type.get()->Release();
    }
    // Pointing the variable at itself is a handy non-null start, so the null seen later proves
    // that a failed query clears the result.
    void* found = &found;
    EXPECT_EQ(type.get()->QueryInterface(IID_IAudioProcessingObject, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(type.get()->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// The creator's reference keeps the count at one or more throughout, since each thread takes its
// 10000 references before it releases them. A lost update in an unsynchronised counter would leave
// the total off after the joins, when exactly one reference should remain: AddRef then returns 2
// and the two releases 1 and 0. The last one ends the object's life, so type is not used after it.
TEST(AudioMediaType, ReferencesTakenOnManyThreadsAreAllCounted) {
    IAudioMediaType* type = nullptr;
    const UNCOMPRESSEDAUDIOFORMAT format = floatFormat(2, 48000.0f);
    ASSERT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &type), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([type] {
            for (int i = 0; i < 10000; ++i) type->AddRef();
            for (int i = 0; i < 10000; ++i) type->Release();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(type->AddRef(), 2u);
    EXPECT_EQ(type->Release(), 1u);
    EXPECT_EQ(type->Release(), 0u);
}

TEST(AudioMediaType, CreationNeedsBothPointers) {
    const UNCOMPRESSEDAUDIOFORMAT format = floatFormat(2, 48000.0f);
    IAudioMediaType* type = nullptr;
    EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(nullptr, &type), E_POINTER);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&format, nullptr), E_POINTER);
}

}  // namespace
