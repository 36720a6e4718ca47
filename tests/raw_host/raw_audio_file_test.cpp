/*
 * Checks that raw float files survive a write and a read, that sizes not fitting the channel count
 * are refused, and that error messages name the file. Each test works in a folder the fixture
 * makes before it and removes after it.
 */
#include "tools/windows_host/raw_audio_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class RawAudioFile : public testing::Test {
  protected:
    void SetUp() override {
        // The test's own name keeps the folders of different tests apart.
        folder = std::filesystem::temp_directory_path() /
                 ("velomar-raw-" +
                  std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that ended before TearDown may have left.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string path(const char* name) const { return (folder / name).string(); }

    void writeBytes(const std::string& file, std::size_t count) const {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        // A fatal assertion here leaves only this helper; the calling test carries on.
        ASSERT_NE(out, nullptr);
        for (std::size_t i = 0; i < count; ++i) std::fputc(0, out);
        std::fclose(out);
    }

    std::filesystem::path folder;
};

TEST_F(RawAudioFile, SamplesWrittenReadBackBitForBit) {
    // Six samples make three whole frames at the 2 channels read back below; 1e-38f is subnormal,
    // so flushing it to zero would show.
    const std::vector<float> samples{0.0f, -1.0f, 1.0f, 1e-38f, -0.333333f, 0.5f};
    std::string error;
    ASSERT_TRUE(writeRawFloats(path("clip.raw"), samples, &error)) << error;
    std::vector<float> read;
    ASSERT_TRUE(readRawFloats(path("clip.raw"), 2, &read, &error)) << error;
    EXPECT_EQ(read, samples);
}

TEST_F(RawAudioFile, SizesThatAreNotWholeFramesAreRefused) {
    struct SizeCase {
        std::size_t bytes;
        unsigned channels;
        bool accepted;
    };
    // A size must be a multiple of channels times 4 bytes: 24 bytes are 3 frames of 2 channels but
    // 1.5 frames of 4. An empty file is accepted, 0 channels never.
    const SizeCase cases[] = {
        {0, 1, true},   {24, 2, true},  {24, 3, true}, {24, 4, false},
        {13, 1, false}, {16, 0, false}, {8, 1, true},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.channels) +
                     " channels");
        writeBytes(path("sized.raw"), c.bytes);
        std::vector<float> read;
        std::string error;
        EXPECT_EQ(readRawFloats(path("sized.raw"), c.channels, &read, &error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(read.size(), c.bytes / sizeof(float));
        } else {
            EXPECT_NE(error.find("sized.raw"), std::string::npos) << error;
        }
    }
}

TEST_F(RawAudioFile, FailuresNameTheFile) {
    std::vector<float> read;
    std::string error;
    EXPECT_FALSE(readRawFloats(path("missing.raw"), 1, &read, &error));
    EXPECT_NE(error.find("missing.raw"), std::string::npos) << error;

    error.clear();
    // The parent folder does not exist, so the write has to fail rather than create it.
    EXPECT_FALSE(writeRawFloats(path("no-such-folder/out.raw"), {1.0f}, &error));
    EXPECT_NE(error.find("out.raw"), std::string::npos) << error;
}

}  // namespace
