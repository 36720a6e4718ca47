#pragma once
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
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace uitest {

namespace fs = std::filesystem;

struct Reply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

inline std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

class UiServer {
  public:
    // With opener, velomar ui opens its browser through the xdg-open in that folder, which is
    // then its whole PATH; without, it is started with --no-browser.
    explicit UiServer(const fs::path& folder, const fs::path& opener = {})
        : drive(folder / "drive"), temp(folder / "tmp") {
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
            // Not the user's home, configuration or running PipeWire (none is there).
            ::setenv("HOME", (folder / "home").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (folder / "home" / ".config").c_str(), 1);
            ::setenv("PIPEWIRE_RUNTIME_DIR", (folder / "run").c_str(), 1);
            if (opener.empty()) {
                ::execl(VELOMAR_TOOL, VELOMAR_TOOL, "ui", "--no-browser",
                        static_cast<char*>(nullptr));
            } else {
                ::setenv("PATH", opener.c_str(), 1);
                ::execl(VELOMAR_TOOL, VELOMAR_TOOL, "ui", static_cast<char*>(nullptr));
            }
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
        entryCode = firstLine.substr(firstLine.find("?code=") + 6);
        // Opened once, as a browser does: the code becomes the session cookie holding the token.
        const Reply entered = get("/?code=" + entryCode, hostHeader());
        const std::string cookie = "Set-Cookie: velomar-session=";
        const std::size_t at = entered.head.find(cookie);
        if (entered.status != 303 || at == std::string::npos)
            throw std::runtime_error("the printed address opens nothing: " + entered.head);
        token = entered.head.substr(at + cookie.size(), 64);
        sessionCookieLine = entered.head.substr(at + 12, entered.head.find("\r\n", at) - at - 12);
    }

    // Interrupts the server as Ctrl-C does (or with another signal); returns its exit status
    // and what it printed since.
    int stop(std::string* printed, int signal = SIGINT) {
        ::kill(pid, signal);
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

    // A connection of its own to the server; the caller closes it.
    int connectTo() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot connect");
        }
        return fd;
    }

    // Sends request as it stands (the caller writes every header) and reads the whole reply.
    Reply send(const std::string& request) const {
        const int fd = connectTo();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const std::string text = readAll(fd);
        ::close(fd);
        return parse(text);
    }

    static Reply parse(const std::string& text) {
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
    std::string entryCode;          // the one-time code of the printed address, used already
    std::string sessionCookieLine;  // the Set-Cookie value it was exchanged for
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

}  // namespace uitest
