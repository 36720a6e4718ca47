// velomar ui opens the browser through xdg-open: another local account reads that command line
// (ps -eo args), so it must hold a one-time code that is useless once the browser used it, never
// the session token. Here xdg-open is a script that records how it was run.
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/ui/ui_server.h"

namespace {

using namespace uitest;
namespace fs = std::filesystem;

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An xdg-open that writes its arguments, one a line, and its environment beside itself, then
// exits with status. Only shell builtins: the folder is the server's whole PATH.
void writeOpener(const fs::path& folder, int status) {
    fs::create_directories(folder);
    const fs::path script = folder / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "export -p > '" << (folder / "environment").string() << "'\n"
                          << "printf '%s\\n' \"$@\" > '" << (folder / "arguments").string() << "'\n"
                          << ": > '" << (folder / "done").string() << "'\n"
                          << "exit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
}

bool waitFor(const fs::path& file) {
    for (int i = 0; i < 200 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(file);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

class BrowserLaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        folder = fs::temp_directory_path() / ("velomar-launch-test-" + std::to_string(seed()));
        opener = folder / "bin";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder, opener;
};

TEST_F(BrowserLaunchTest, TheOpenersCommandLineHoldsAOneTimeCodeThatOpensThePageOnce) {
    writeOpener(opener, 0);
    UiServer server(folder, opener);
    ASSERT_TRUE(waitFor(opener / "done")) << "xdg-open was not run";

    const std::vector<std::string> arguments = lines(fileText(opener / "arguments"));
    ASSERT_EQ(arguments.size(), 1u) << "one argument, the address";
    const std::string prefix = "http://" + server.ownHost() + "/?code=";
    const std::string& address = arguments[0];
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    const std::string code = address.substr(prefix.size());
    EXPECT_EQ(code.size(), 64u);
    EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos) << code;
    EXPECT_NE(code, server.entryCode) << "the browser's code is not the printed one";
    EXPECT_EQ(address.find(server.token), std::string::npos) << "the token is on the command line";
    EXPECT_EQ(fileText(opener / "environment").find(server.token), std::string::npos)
        << "the token is in the opener's environment";

    // The browser's code opens the page for the same session as the printed one, once.
    const Reply entered = server.get("/?code=" + code, server.hostHeader());
    EXPECT_EQ(entered.status, 303);
    EXPECT_NE(entered.head.find("Set-Cookie: velomar-session=" + server.token + ";"),
              std::string::npos)
        << entered.head;
    const Reply again = server.get("/?code=" + code, server.hostHeader());
    EXPECT_EQ(again.status, 403);
    EXPECT_NE(again.body.find("used already"), std::string::npos) << again.body;
    EXPECT_EQ(again.head.find("Set-Cookie"), std::string::npos);

    std::string printed;
    EXPECT_EQ(server.stop(&printed), 0);
    EXPECT_EQ(printed.find("no browser could be started"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(server.token), std::string::npos) << printed;
}

TEST_F(BrowserLaunchTest, SaysToOpenThePrintedAddressWhenNoBrowserStarts) {
    writeOpener(opener, 3);
    UiServer server(folder, opener);
    ASSERT_TRUE(waitFor(opener / "done"));
    // Still serving: the printed address was opened when the server was made.
    EXPECT_EQ(server.get("/api/state", server.hostHeader() + server.tokenHeader()).status, 200);
    std::string printed;
    EXPECT_EQ(server.stop(&printed), 0);
    EXPECT_NE(printed.find("velomar: no browser could be started; open the address above"),
              std::string::npos)
        << printed;
}

}  // namespace
