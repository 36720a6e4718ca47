// velomar ui held to what a route needs, against clients that are slow, idle, large or late:
// bodies refused on their declared length before they are read, a sound whose header hides its
// length counted as it is decoded, slow and idle connections leaving the page answered, and no
// request served once the program is told to stop.
#include <sndfile.h>

#include <fstream>
#include <vector>

#include "tests/ui/ui_server.h"

namespace {

using namespace uitest;
using Clock = std::chrono::steady_clock;

const std::string audiogram =
    R"({"form":"audiogram","left":[10,20,30,50,60],"right":[5,15,25,35,45]})";

// What arrives on fd within timeout (or until the server closes the connection).
std::string readFor(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    const auto end = Clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.find("\r\n\r\n") != std::string::npos &&
            text.find("Content-Length: ") != std::string::npos) {
            const std::size_t at = text.find("Content-Length: ") + 16;
            const std::size_t length = std::stoul(text.substr(at));
            if (text.size() >= text.find("\r\n\r\n") + 4 + length) break;
        }
    }
    return text;
}

struct BodyCase {
    const char* name;
    const char* target;
    std::string lengthHeader;
    int status;
};
void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class BodyCaps : public SettingsServerTest, public ::testing::WithParamInterface<BodyCase> {};

// Only the head is sent: a server that waited for the body would not answer within the time.
TEST_P(BodyCaps, RefusesABodyLargerThanTheRouteNeedsBeforeReadingIt) {
    const BodyCase& c = GetParam();
    const int fd = server->connectTo();
    const std::string head = std::string("POST ") + c.target + " HTTP/1.1\r\n" +
                             server->hostHeader() + server->tokenHeader() +
                             "Content-Type: application/json\r\n" + c.lengthHeader + "\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const Reply reply = UiServer::parse(readFor(fd, std::chrono::milliseconds(1500)));
    ::close(fd);
    EXPECT_EQ(reply.status, c.status) << reply.head;
    EXPECT_FALSE(fs::exists(installedProfile()));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, BodyCaps,
    ::testing::Values(
        BodyCase{"Fit2MB", "/api/fit", "Content-Length: 2000000\r\n", 413},
        BodyCase{"Save2MB", "/api/profile", "Content-Length: 2000000\r\n", 413},
        BodyCase{"SaveHuge", "/api/profile", "Content-Length: 99999999999999999999999\r\n", 413},
        BodyCase{"Listen300MB", "/api/listen", "Content-Length: 300000000\r\n", 413},
        BodyCase{"SaveInChunks", "/api/profile", "Transfer-Encoding: chunked\r\n", 411}),
    [](const auto& info) { return std::string(info.param.name); });

// A stereo FLAC of frames frames of quiet noise whose header says its length is unknown (total
// samples 0), as a stream written without seeking back does.
std::string flacOfUnknownLength(const fs::path& file, sf_count_t frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    EXPECT_NE(out, nullptr) << sf_strerror(nullptr);
    std::vector<float> block(2 * 48000);
    std::minstd_rand noise(7);
    for (sf_count_t written = 0; written < frames;) {
        const sf_count_t n = std::min<sf_count_t>(48000, frames - written);
        for (float& v : block) v = static_cast<float>(noise() % 64) / 32768.0f;
        sf_writef_float(out, block.data(), n);
        written += n;
    }
    sf_close(out);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // STREAMINFO's 36-bit total: the low nibble of byte 21 and bytes 22 to 25.
    bytes[21] = static_cast<char>(bytes[21] & 0xf0);
    for (int i = 22; i < 26; ++i) bytes[i] = 0;
    return bytes;
}

Reply listenTo(const UiServer& server, const std::string& audio) {
    const std::string boundary = "velomarboundary";
    const std::string form =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"profile\"; filename=\"p.json\"\r\n\r\n" +
        audiogram + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"clip\"\r\n\r\n" + audio +
        "\r\n--" + boundary + "--\r\n";
    return server.send("POST /api/listen HTTP/1.1\r\n" + server.hostHeader() +
                       server.tokenHeader() + "Content-Type: multipart/form-data; boundary=" +
                       boundary + "\r\nContent-Length: " + std::to_string(form.size()) +
                       "\r\nConnection: close\r\n\r\n" + form);
}

struct LengthCase {
    const char* name;
    sf_count_t frames;
    int status;
};
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class UnknownLength : public SettingsServerTest,
                      public ::testing::WithParamInterface<LengthCase> {};

TEST_P(UnknownLength, ListenCountsTheFramesItDecodesAndRefusesPastItsCap) {
    const LengthCase& c = GetParam();
    const Reply reply = listenTo(*server, flacOfUnknownLength(folder / "clip.flac", c.frames));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200)
        EXPECT_NE(reply.body.find("\"frames\":" + std::to_string(c.frames)), std::string::npos)
            << reply.body;
    else
        EXPECT_NE(reply.body.find("longer than about five minutes"), std::string::npos)
            << reply.body;
}

// The cap is 30 million samples: 15 million stereo frames.
INSTANTIATE_TEST_SUITE_P(Clips, UnknownLength,
                         ::testing::Values(LengthCase{"OneSecond", 48000, 200},
                                           LengthCase{"PastTheCap", 15'048'000, 413}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CrowdCase {
    const char* name;
    const char* sent;  // what each of the crowd sends, then nothing more
};
void PrintTo(const CrowdCase& c, std::ostream* os) {
    *os << c.name;
}

class Crowd : public SettingsServerTest, public ::testing::WithParamInterface<CrowdCase> {};

TEST_P(Crowd, TwoHundredSlowOrIdleClientsLeaveThePageAnsweredWithinASecond) {
    std::vector<int> crowd;
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(server->connectTo());
        const std::string sent = GetParam().sent;
        if (!sent.empty()) ::send(crowd.back(), sent.data(), sent.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int fd = server->connectTo();
    const std::string request = "GET /api/state HTTP/1.1\r\n" + server->hostHeader() +
                                server->tokenHeader() + "Connection: close\r\n\r\n";
    const auto start = Clock::now();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const Reply reply = UiServer::parse(readFor(fd, std::chrono::milliseconds(1000)));
    const auto took = Clock::now() - start;
    ::close(fd);
    for (int c : crowd) ::close(c);
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(took, std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(Clients, Crowd,
                         ::testing::Values(CrowdCase{"Idle", ""}, CrowdCase{"OneHeaderByte", "G"},
                                           CrowdCase{"HalfAHead", "GET /api/state HTTP/1.1\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection kept open from before the signal is not served after it: a Save sent on it
// changes nothing.
TEST_F(SettingsServerTest, ServesNoRequestAfterSigterm) {
    const int fd = server->connectTo();
    const std::string state =
        "GET /api/state HTTP/1.1\r\n" + server->hostHeader() + server->tokenHeader() + "\r\n";
    ::send(fd, state.data(), state.size(), MSG_NOSIGNAL);
    ASSERT_EQ(UiServer::parse(readFor(fd, std::chrono::milliseconds(2000))).status, 200);

    std::thread stopping([&] {
        std::string printed;
        EXPECT_EQ(server->stop(&printed, SIGTERM), 0) << printed;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string save =
        "POST /api/profile HTTP/1.1\r\n" + server->hostHeader() + server->tokenHeader() +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(audiogram.size()) +
        "\r\n\r\n" + audiogram;
    ::send(fd, save.data(), save.size(), MSG_NOSIGNAL);
    const Reply reply = UiServer::parse(readFor(fd, std::chrono::milliseconds(2000)));
    ::close(fd);
    stopping.join();
    EXPECT_NE(reply.status, 200) << reply.head;
    EXPECT_FALSE(fs::exists(installedProfile()));
}

}  // namespace
