// velomar ui as it runs: a real server process, reached over loopback with hand-made requests,
// so that every header is exactly what a browser, another site's page or a local program sends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct Reply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

class UiServer {
  public:
    explicit UiServer(const fs::path& folder) : drive(folder / "drive"), temp(folder / "tmp") {
        fs::create_directories(drive);
        fs::create_directories(temp);
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            ::setenv("VELOMAR_DRIVE_C", drive.c_str(), 1);
            ::setenv("TMPDIR", temp.c_str(), 1);
            ::execl(VELOMAR_TOOL, VELOMAR_TOOL, "ui", "--no-browser", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        stdoutFd = out[0];
        stderrFd = err[0];
        firstLine = readLine(stdoutFd);
        const std::string prefix = "Velomar settings at http://127.0.0.1:";
        if (firstLine.rfind(prefix, 0) != 0) throw std::runtime_error("no address: " + firstLine);
        port = std::stoi(firstLine.substr(prefix.size()));
        token = firstLine.substr(firstLine.find("token=") + 6);
    }

    // Interrupts the server as Ctrl-C does; returns its exit status and what it printed since.
    int stop(std::string* printed) {
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        *printed = readAll(stdoutFd) + readAll(stderrFd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~UiServer() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(stdoutFd);
        ::close(stderrFd);
    }

    std::string ownHost() const { return "127.0.0.1:" + std::to_string(port); }

    // Sends request as it stands (the caller writes every header) and reads the whole reply.
    Reply send(const std::string& request) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot connect");
        }
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const std::string text = readAll(fd);
        ::close(fd);
        Reply reply;
        const std::size_t split = text.find("\r\n\r\n");
        reply.head = text.substr(0, split);
        reply.body = split == std::string::npos ? "" : text.substr(split + 4);
        if (text.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(text.substr(9, 3));
        return reply;
    }

    Reply get(const std::string& target, const std::string& headers) const {
        return send("GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
    }

    Reply post(const std::string& target, const std::string& headers,
               const std::string& body) const {
        return send("POST " + target + " HTTP/1.1\r\n" + headers +
                    "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    std::string hostHeader() const { return "Host: " + ownHost() + "\r\n"; }
    std::string tokenHeader() const { return "X-Velomar-Token: " + token + "\r\n"; }

    fs::path drive, temp;
    int port = 0;
    std::string token;
    std::string firstLine;

  private:
    static std::string readLine(int fd) {
        std::string line;
        pollfd p{fd, POLLIN, 0};
        char c;
        while (::poll(&p, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    pid_t pid = -1;
    int stdoutFd = -1, stderrFd = -1;
};

class SettingsServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        folder = fs::temp_directory_path() / ("velomar-ui-test-" + std::to_string(seed()));
        fs::create_directories(folder);
        server = std::make_unique<UiServer>(folder);
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(folder);
    }
    fs::path installedProfile() const {
        return server->drive / "ProgramData" / "Velomar Workspace" / "configuration.txt";
    }

    fs::path folder;
    std::unique_ptr<UiServer> server;
};

const std::string audiogram =
    R"({"form":"audiogram","left":[10,20,30,50,60],"right":[5,15,25,35,45]})";

TEST_F(SettingsServerTest, PrintsOneLineWithItsLoopbackAddressAndAFreshLongToken) {
    EXPECT_EQ(server->token.size(), 64u);
    EXPECT_EQ(server->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    UiServer second(folder / "second");
    EXPECT_NE(second.token, server->token);
}

TEST_F(SettingsServerTest, ServesThePageOnlyWithTheToken) {
    const Reply page = server->get("/?token=" + server->token, server->hostHeader());
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Velomar Settings</title>"), std::string::npos);
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(page.head.find("X-Frame-Options: DENY"), std::string::npos);

    for (const char* target : {"/", "/?token=", "/?token=abc", "/api/state",
                               "/api/clips/1/after.wav", "/no-such-page"}) {
        const Reply refused = server->get(target, server->hostHeader());
        EXPECT_EQ(refused.status, 403) << target;
        EXPECT_EQ(refused.body.find("Velomar Settings"), std::string::npos) << target;
    }
    EXPECT_EQ(server->get("/api/state", server->hostHeader() + server->tokenHeader()).status, 200);
}

TEST_F(SettingsServerTest, RefusesAHostThatIsNotItsOwnLoopbackName) {
    const std::string port = std::to_string(server->port);
    const std::string token = server->tokenHeader();
    EXPECT_EQ(server->get("/api/state", "Host: localhost:" + port + "\r\n" + token).status, 200);
    for (const std::string& host :
         {"attacker.example:" + port, std::string("127.0.0.1:1"), std::string("127.0.0.1"),
          std::string("localhost"), "127.0.0.2:" + port, "[::1]:" + port}) {
        EXPECT_EQ(server->get("/api/state", "Host: " + host + "\r\n" + token).status, 403) << host;
    }
    EXPECT_EQ(server->get("/api/state", token).status, 403) << "no Host at all";
}

TEST_F(SettingsServerTest, ChangesNothingForAPostWhoseTokenIsOnlyInTheUrl) {
    const std::string host = server->hostHeader();
    const std::string inUrl = "/api/profile?token=" + server->token;
    EXPECT_EQ(server->post(inUrl, host, audiogram).status, 403);
    EXPECT_EQ(server->post(inUrl, host + server->tokenHeader(), audiogram).status, 403);
    EXPECT_EQ(server->post("/api/profile", host, audiogram).status, 403);
    EXPECT_EQ(
        server
            ->post("/api/profile",
                   host + server->tokenHeader() + "Origin: http://attacker.example\r\n", audiogram)
            .status,
        403);
    EXPECT_FALSE(fs::exists(installedProfile()));

    const Reply saved = server->post(
        "/api/profile",
        host + server->tokenHeader() + "Origin: http://" + server->ownHost() + "\r\n", audiogram);
    EXPECT_EQ(saved.status, 200) << saved.body;
    std::ifstream file(installedProfile());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().substr(0, 10), "AUDIOGRAM\n");
    EXPECT_NE(text.str().find("10 20 30 50 60"), std::string::npos) << text.str();
}

TEST_F(SettingsServerTest, OffersNoCrossOriginAccessAndNoOtherMethods) {
    const std::string headers = server->hostHeader() + server->tokenHeader() + "Origin: http://" +
                                server->ownHost() + "\r\n";
    const Reply preflight =
        server->send("OPTIONS /api/profile HTTP/1.1\r\n" + server->hostHeader() +
                     "Origin: http://attacker.example\r\n"
                     "Access-Control-Request-Method: POST\r\n"
                     "Connection: close\r\n\r\n");
    EXPECT_EQ(preflight.status, 403);
    const Reply put = server->send("PUT /api/profile HTTP/1.1\r\n" + headers +
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(put.status, 405);
    for (const Reply& reply : {preflight, put, server->get("/api/state", headers)})
        EXPECT_EQ(reply.head.find("Access-Control-"), std::string::npos) << reply.head;
}

TEST_F(SettingsServerTest, ListensOnTheLoopbackAddressOnly) {
    // Every listening socket of the machine's network namespace on this port, IPv4 and IPv6.
    int listening = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (state != "0A" || std::stoi(local.substr(colon + 1), nullptr, 16) != server->port)
                continue;
            ++listening;
            EXPECT_EQ(local.substr(0, colon), "0100007F") << table << ": " << line;
        }
    }
    EXPECT_EQ(listening, 1);
}

TEST_F(SettingsServerTest, RefusesWhatIsNotAProfileAndWhatIsNotAudio) {
    const std::string headers = server->hostHeader() + server->tokenHeader();
    for (const std::string& body :
         {std::string("not json"),
          std::string(R"({"form":"audiogram","left":[1,2,3],"right":[1,2,3,4,5]})"),
          std::string(R"({"form":"audiogram","left":[10,20,30,50,121],"right":[5,15,25,35,45]})"),
          std::string(R"({"form":"age","age":"65"})"), std::string(R"({"form":"age","age":65.5})"),
          std::string(R"({"form":"weight","kg":70})")}) {
        const Reply reply = server->post("/api/profile", headers, body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_NE(reply.body.find("\"error\""), std::string::npos) << reply.body;
    }
    EXPECT_FALSE(fs::exists(installedProfile()));

    const std::string boundary = "velomarboundary";
    const std::string form =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"profile\"; filename=\"p.json\"\r\n\r\n" +
        audiogram + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"../../etc/passwd\"\r\n\r\n"
        "this is no sound\r\n--" +
        boundary + "--\r\n";
    const Reply listen = server->send("POST /api/listen HTTP/1.1\r\n" + headers +
                                      "Content-Type: multipart/form-data; boundary=" + boundary +
                                      "\r\nContent-Length: " + std::to_string(form.size()) +
                                      "\r\nConnection: close\r\n\r\n" + form);
    EXPECT_EQ(listen.status, 400) << listen.body;
    EXPECT_TRUE(fs::is_empty(server->temp)) << "the upload's folder is removed afterwards";
}

TEST_F(SettingsServerTest, StopsCleanlyAndNeverPrintsTheTokenAgain) {
    server->get("/?token=" + server->token, server->hostHeader());
    server->post("/api/profile", server->hostHeader(), audiogram);
    std::string printed;
    EXPECT_EQ(server->stop(&printed), 0);
    EXPECT_EQ(printed.find(server->token), std::string::npos) << printed;
    EXPECT_NE(server->firstLine.find(server->token), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SettingsServerTest, SaysSoWhenTheAskedPortIsTaken) {
    const std::string command = std::string(VELOMAR_TOOL) + " ui --no-browser --port " +
                                std::to_string(server->port) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const std::string printed = readAll(::fileno(pipe));
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(printed.find("cannot listen on 127.0.0.1:" + std::to_string(server->port)),
              std::string::npos)
        << printed;
    EXPECT_EQ(server->get("/api/state", server->hostHeader() + server->tokenHeader()).status, 200)
        << "the first server still serves";
}

}  // namespace

namespace {

TEST_F(SettingsServerTest, SaveChangesTheWatchedFolderOnceSoThatTheEffectReloadsOnce) {
    const fs::path watched = installedProfile().parent_path();
    fs::create_directories(watched);
    const int notify = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(notify, 0);
    ASSERT_GE(::inotify_add_watch(notify, watched.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CLOSE_WRITE | IN_ATTRIB),
              0);
    const Reply saved = server->post("/api/profile", server->hostHeader() + server->tokenHeader(),
                                     R"({"form":"age","age":70})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(notify, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            events.push_back(std::to_string(event->mask) + " " +
                             (event->len > 0 ? event->name : ""));
            at += sizeof(inotify_event) + event->len;
        }
    ::close(notify);
    EXPECT_EQ(events, std::vector<std::string>{std::to_string(IN_MOVED_TO) + " configuration.txt"});
    EXPECT_NE(saved.body.find(R"("age":70)"), std::string::npos)
        << "read back as the effect reads it";
}

}  // namespace
