// velomar ui as it runs: a real server process, reached over loopback with hand-made requests,
// so that every header is exactly what a browser, another site's page or a local program sends.
#include <sys/inotify.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "tests/ui/ui_server.h"

namespace {

using namespace uitest;
namespace fs = std::filesystem;

// The left ear's five values come back in this order, as "10 20 30 50 60", in the saved file, so a
// change here has to be carried into the tests that search for them.
const std::string audiogram =
    R"({"form":"audiogram","left":[10,20,30,50,60],"right":[5,15,25,35,45]})";

// UiServer cuts the 64 characters after the cookie's name out of the reply. A shorter token would
// therefore bring in the "; " that follows it and fail the digit check.
TEST_F(SettingsServerTest, PrintsOneLineWithItsLoopbackAddressAndAFreshLongToken) {
    EXPECT_EQ(server->token.size(), 64u);
    EXPECT_EQ(server->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Runs beside the fixture's server with a drive and temp folder of its own. It lies under the
    // fixture's folder, so TearDown removes its files too.
    UiServer second(folder / "second");
    EXPECT_NE(second.token, server->token);
}

TEST_F(SettingsServerTest, ServesThePageOnlyWithTheToken) {
    const Reply page = server->get("/?token=" + server->token, server->hostHeader());
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Velomar Settings</title>"), std::string::npos);
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(page.head.find("X-Frame-Options: DENY"), std::string::npos);

    // No token, an empty one, a wrong one, real paths without one and a path that does not exist:
    // all get the same 403, so a caller without the token cannot learn from the status which paths
    // exist.
    for (const char* target : {"/", "/?token=", "/?token=abc", "/api/state",
                               "/api/clips/1/after.wav", "/no-such-page"}) {
        const Reply refused = server->get(target, server->hostHeader());
        EXPECT_EQ(refused.status, 403) << target;
        EXPECT_EQ(refused.body.find("Velomar Settings"), std::string::npos) << target;
    }
    // The same path that was refused in the loop answers once the token comes in its header, so
    // the 403 was for the missing token.
    EXPECT_EQ(server->get("/api/state", server->hostHeader() + server->tokenHeader()).status, 200);
}

TEST_F(SettingsServerTest, RefusesAHostThatIsNotItsOwnLoopbackName) {
    const std::string port = std::to_string(server->port);
    const std::string token = server->tokenHeader();
    EXPECT_EQ(server->get("/api/state", "Host: localhost:" + port + "\r\n" + token).status, 200);
    // Each request carries the valid token, so only the Host value can cause the refusal: a
    // foreign name with the right port, the right address with a wrong or no port, a name without
    // a port, another 127.x address and the IPv6 loopback.
    for (const std::string& host :
         {"attacker.example:" + port, std::string("127.0.0.1:1"), std::string("127.0.0.1"),
          std::string("localhost"), "127.0.0.2:" + port, "[::1]:" + port}) {
        EXPECT_EQ(server->get("/api/state", "Host: " + host + "\r\n" + token).status, 403) << host;
    }
    EXPECT_EQ(server->get("/api/state", token).status, 403) << "no Host at all";
}

// The refused posts each differ from the accepted one in the token's place or in the origin. The
// file is looked for after all of them and before the one post that may create it.
TEST_F(SettingsServerTest, ChangesNothingForAPostWhoseTokenIsOnlyInTheUrl) {
    const std::string host = server->hostHeader();
    const std::string inUrl = "/api/profile?token=" + server->token;
    EXPECT_EQ(server->post(inUrl, host, audiogram).status, 403);
    // The header is right here and only the query is too much: a post with the token in its URL is
    // refused even when the header alone would have been enough.
    EXPECT_EQ(server->post(inUrl, host + server->tokenHeader(), audiogram).status, 403);
    EXPECT_EQ(server->post("/api/profile", host, audiogram).status, 403);
    EXPECT_EQ(
        server
            ->post("/api/profile",
                   host + server->tokenHeader() + "Origin: http://attacker.example\r\n", audiogram)
            .status,
        403);
    EXPECT_FALSE(fs::exists(installedProfile()));

    // The same headers as the last refused post, but with the server's own address as the origin:
    // this one is saved.
    const Reply saved = server->post(
        "/api/profile",
        host + server->tokenHeader() + "Origin: http://" + server->ownHost() + "\r\n", audiogram);
    EXPECT_EQ(saved.status, 200) << saved.body;
    // Reads the installed file itself, so the test does not rest on what the reply claims. The
    // first 10 characters are the nine letters of AUDIOGRAM and the line break.
    std::ifstream file(installedProfile());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().substr(0, 10), "AUDIOGRAM\n");
    EXPECT_NE(text.str().find("10 20 30 50 60"), std::string::npos) << text.str();
}

TEST_F(SettingsServerTest, OffersNoCrossOriginAccessAndNoOtherMethods) {
    const std::string headers = server->hostHeader() + server->tokenHeader() + "Origin: http://" +
                                server->ownHost() + "\r\n";
    // A browser asks this before it lets a page of another origin send a post with its own
    // headers, and it sends no token with the question. The server refuses it like any other
    // request without one.
    const Reply preflight =
        server->send("OPTIONS /api/profile HTTP/1.1\r\n" + server->hostHeader() +
                     "Origin: http://attacker.example\r\n"
                     "Access-Control-Request-Method: POST\r\n"
                     "Connection: close\r\n\r\n");
    EXPECT_EQ(preflight.status, 403);
    // Host, token and origin are all valid here, so the request gets as far as its method and is
    // answered 405 rather than 403.
    const Reply put = server->send("PUT /api/profile HTTP/1.1\r\n" + headers +
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(put.status, 405);
    // Holds for a refused, a wrong-method and a successful reply alike. Without such a header a
    // browser does not let a page of another origin read the answer.
    for (const Reply& reply : {preflight, put, server->get("/api/state", headers)})
        EXPECT_EQ(reply.head.find("Access-Control-"), std::string::npos) << reply.head;
}

TEST_F(SettingsServerTest, ListensOnTheLoopbackAddressOnly) {
    // Every listening socket of the machine's network namespace on this port, IPv4 and IPv6.
    int listening = 0;
    // Both tables are read, since a socket bound to an IPv6 address appears only in the second
    // one.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column headings and is dropped.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            // State 0A is a listening socket. The port after the colon is in hexadecimal, so 8080
            // would stand there as 1F90, hence the base of 16.
            if (state != "0A" || std::stoi(local.substr(colon + 1), nullptr, 16) != server->port)
                continue;
            ++listening;
            EXPECT_EQ(local.substr(0, colon), "0100007F") << table << ": " << line;
        }
    }
    // Exactly one over both tables: a second socket would raise the count, and 0 would mean that
    // the loop matched no row and checked nothing.
    EXPECT_EQ(listening, 1);
}

TEST_F(SettingsServerTest, RefusesWhatIsNotAProfileAndWhatIsNotAudio) {
    const std::string headers = server->hostHeader() + server->tokenHeader();
    // In turn: no JSON, three values for an ear instead of five, a last value of 201 where 60 is
    // accepted, an age given as text, an age with a fraction and an unknown form.
    for (const std::string& body :
         {std::string("not json"),
          std::string(R"({"form":"audiogram","left":[1,2,3],"right":[1,2,3,4,5]})"),
          std::string(R"({"form":"audiogram","left":[10,20,30,50,201],"right":[5,15,25,35,45]})"),
          std::string(R"({"form":"age","age":"65"})"), std::string(R"({"form":"age","age":65.5})"),
          std::string(R"({"form":"weight","kg":70})")}) {
        const Reply reply = server->post("/api/profile", headers, body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_NE(reply.body.find("\"error\""), std::string::npos) << reply.body;
    }
    EXPECT_FALSE(fs::exists(installedProfile()));

    const std::string boundary = "velomarboundary";
    // The profile part is the valid audiogram, so only the audio part is wrong: its content is
    // text, and its file name climbs out of the folder. Each part is a boundary line, its headers,
    // an empty line and the content; the closing boundary ends in two more dashes.
    const std::string form =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"profile\"; filename=\"p.json\"\r\n\r\n" +
        audiogram + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"../../etc/passwd\"\r\n\r\n"
        "this is no sound\r\n--" +
        boundary + "--\r\n";
    // Written out by hand because post() sends application/json as its content type.
    // Content-Length has to count the whole form, boundaries included.
    const Reply listen = server->send("POST /api/listen HTTP/1.1\r\n" + headers +
                                      "Content-Type: multipart/form-data; boundary=" + boundary +
                                      "\r\nContent-Length: " + std::to_string(form.size()) +
                                      "\r\nConnection: close\r\n\r\n" + form);
    EXPECT_EQ(listen.status, 400) << listen.body;
    // This folder is the server's TMPDIR, so anything the upload left behind would be found here.
    EXPECT_TRUE(fs::is_empty(server->temp)) << "the upload's folder is removed afterwards";
}

// Save writes through the tool's one writer, as every verb that writes does.
TEST_F(SettingsServerTest, SaveRefusesAnInstalledProfileThatIsNoRegularFileAndLeavesIt) {
    // A fresh drive folder is empty, and mkfifo does not create missing parent folders.
    fs::create_directories(installedProfile().parent_path());
    // Opening a FIFO normally waits for its other end, so a Save that opened the path without
    // looking at its type first would hang instead of answering.
    ASSERT_EQ(::mkfifo(installedProfile().c_str(), 0644), 0);
    const Reply reply =
        server->post("/api/profile", server->hostHeader() + server->tokenHeader(), audiogram);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_NE(reply.body.find("exists and is not a regular file"), std::string::npos) << reply.body;
    // symlink_status looks at the entry itself, so a link or a regular file put in the FIFO's
    // place would show.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(installedProfile())));
}

TEST_F(SettingsServerTest, SaveKeepsAForeignProfileBesideAsBakWithItsModeAndSaysSo) {
    fs::create_directories(installedProfile().parent_path());
    const std::string handWritten = "AGE\n70\n0\nwritten by hand\n";
    // The stream is a temporary: it is closed at the end of this statement, so the whole text is
    // on disk before the server looks at it.
    std::ofstream(installedProfile(), std::ios::binary) << handWritten;
    // Readable and writable by the owner only, which differs from the mode new files usually get.
    // Finding it on both files afterwards shows that it was carried over.
    fs::permissions(installedProfile(), fs::perms::owner_read | fs::perms::owner_write);
    const Reply reply =
        server->post("/api/profile", server->hostHeader() + server->tokenHeader(), audiogram);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The suffix is added to the full name, giving configuration.txt.bak, and does not replace
    // .txt.
    const fs::path backup = installedProfile().string() + ".bak";
    std::ifstream kept(backup, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), handWritten);
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(installedProfile()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // The path is searched for as plain text inside the JSON, which works as long as it has no
    // character that JSON escapes.
    EXPECT_NE(reply.body.find("\"backup\":\"" + backup.string() + "\""), std::string::npos)
        << reply.body;
}

// The page says what Save reached: on Linux whether any sound goes through Velomar, and an export
// of Velomar's device takes the saved values.
TEST_F(SettingsServerTest, SaveSaysWhatNowUsesTheProfile) {
    // UiServer points XDG_CONFIG_HOME at this folder, so the export looked for is the test's own
    // and not the user's.
    const fs::path exported = folder / "home" / ".config" / "pipewire" / "velomar.conf";
    Reply reply =
        server->post("/api/profile", server->hostHeader() + server->tokenHeader(), audiogram);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("no sound on this computer goes through Velomar until velomar "
                              "export pipewire adds its device"),
              std::string::npos)
        << reply.body;
    // The first Save finds no export and must not create one; the second part of the test then
    // puts one there.
    EXPECT_FALSE(fs::exists(exported));

    fs::create_directories(exported.parent_path());
    // A cut-down export: the tool's heading line and one control line with form 0 and age 18. It
    // has no flags line, so the one found at the end must have come from Save.
    std::ofstream(exported, std::ios::binary)
        << "# Velomar hearing compensation for every application, written by velomar export "
           "pipewire\ncontrol = { form = 0 age = 18 }\n";
    reply = server->post("/api/profile", server->hostHeader() + server->tokenHeader(), audiogram);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // No client runs because PIPEWIRE_RUNTIME_DIR names a folder in which nothing was started.
    EXPECT_NE(reply.body.find("holds it; Velomar's PipeWire client does not run now and applies "
                              "it when it starts"),
              std::string::npos)
        << reply.body;
    std::ifstream in(exported, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // The form changes from 0 to 1 and the left ear's 10 and 20 are filled in, while the age of
    // 18, which an audiogram does not give, stays as it was.
    EXPECT_NE(text.find("control = { form = 1 age = 18 left_250 = 10 left_500 = 20 "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("flags = [ nofail ]"), std::string::npos) << text;
}

TEST_F(SettingsServerTest, StopsCleanlyAndNeverPrintsTheTokenAgain) {
    // One accepted request with the token in its URL and one refused without it: a server that
    // logged its requests would print the token here.
    server->get("/?token=" + server->token, server->hostHeader());
    server->post("/api/profile", server->hostHeader(), audiogram);
    std::string printed;
    // Status 0 means the server caught the interrupt and left by itself; killed by SIGINT, stop()
    // would return 128 + 2 = 130.
    EXPECT_EQ(server->stop(&printed), 0);
    EXPECT_EQ(printed.find(server->token), std::string::npos) << printed;
    EXPECT_EQ(server->firstLine.find(server->token), std::string::npos)
        << "the printed address holds a one-time code, not the token";
}

// The page keeps one question open on /api/closing; when the server closes, it is answered at
// once with why, so the page says it rather than failing on the listener's next click.
TEST_F(SettingsServerTest, TellsTheWaitingPageWhyItClosedWhenItStops) {
    Reply waiting;
    // get() returns only when the server closes the connection, so it needs a thread of its own
    // while this one stops the server.
    std::thread page([&] {
        waiting = server->get("/api/closing", server->hostHeader() + server->tokenHeader());
    });
    // The question is on its way well before the server is stopped (it would wait 20 s for an
    // answer otherwise): only the stop answers it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string printed;
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that was not joined,
    // which ends the whole program.
    EXPECT_EQ(server->stop(&printed), 0);
    // The reply is written by the thread, so it may be read only after the join.
    page.join();
    EXPECT_EQ(waiting.status, 200) << waiting.head;
    EXPECT_EQ(waiting.body,
              R"({"closed":"stopped","message":"velomar ui was closed. Start it again and open )"
              R"(the address it prints."})");
}

TEST_F(SettingsServerTest, TheClosingQuestionNeedsTheTokenAsEveryOtherRequest) {
    // Refused at once, where a request with the token would be held open.
    EXPECT_EQ(server->get("/api/closing", server->hostHeader()).status, 403);
}

// The printed address's code, already exchanged for the session cookie when the server started.
TEST_F(SettingsServerTest, TheOneTimeCodeOpensThePageOnceAsAnHttpOnlyStrictCookie) {
    EXPECT_EQ(server->sessionCookieLine,
              "velomar-session=" + server->token + "; HttpOnly; SameSite=Strict; Path=/");
    const std::string host = server->hostHeader();
    struct Case {
        const char* name;
        std::string target, headers;
        int status;
    };
    // UiServer's constructor has already spent the printed code, so the first case is a second
    // use. The last case puts another cookie in front, so the session's has to be found by its
    // name and not by its place.
    const Case cases[] = {
        {"the same code again", "/?code=" + server->entryCode, host, 403},
        {"a made-up code", "/?code=" + std::string(64, 'a'), host, 403},
        {"an empty code", "/?code=", host, 403},
        {"the page with the cookie", "/",
         host + "Cookie: velomar-session=" + server->token + "\r\n", 200},
        {"the page with a wrong cookie", "/", host + "Cookie: velomar-session=abc\r\n", 403},
        {"the state with the cookie alone", "/api/state",
         host + "Cookie: x=1; velomar-session=" + server->token + "\r\n", 200},
    };
    for (const Case& c : cases) {
        const Reply reply = server->get(c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // Checked for the accepted requests as well: the cookie is given out in exchange for the
        // code and not renewed by later replies.
        EXPECT_EQ(reply.head.find("Set-Cookie"), std::string::npos) << c.name;
    }
    // A change needs the header: a form another page posts carries at most the cookie.
    EXPECT_EQ(server
                  ->post("/api/profile", host + "Cookie: velomar-session=" + server->token + "\r\n",
                         audiogram)
                  .status,
              403);
    EXPECT_FALSE(fs::exists(installedProfile()));
}

}  // namespace

namespace {

TEST_F(SettingsServerTest, SaysSoWhenTheAskedPortIsTaken) {
    // popen catches standard output only, so the error stream is joined to it to find the message
    // wherever it is printed.
    const std::string command = std::string(VELOMAR_TOOL) + " ui --no-browser --port " +
                                std::to_string(server->port) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Reads until the tool has ended and closed its output; only then is its status collected.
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
    // The folder has to exist before it can be watched, and creating it beforehand keeps that step
    // out of the events.
    fs::create_directories(watched);
    // Non-blocking, so that the read loop below ends when the queue is empty instead of waiting
    // for a further event.
    const int notify = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(notify, 0);
    // The mask also takes in the steps of a less direct save: a temporary file made in this
    // folder, a write in place or a change of mode would each add events.
    ASSERT_GE(::inotify_add_watch(notify, watched.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CLOSE_WRITE | IN_ATTRIB),
              0);
    const Reply saved = server->post("/api/profile", server->hostHeader() + server->tokenHeader(),
                                     R"({"form":"age","age":70})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> events;
    // Events are read in place through a pointer, so the buffer needs their alignment. One read
    // may return several events.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(notify, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            events.push_back(std::to_string(event->mask) + " " +
                             (event->len > 0 ? event->name : ""));
            // The length counts the name with its padding zeros, so this lands on the next event's
            // header.
            at += sizeof(inotify_event) + event->len;
        }
    ::close(notify);
    // A single move into the folder: the file was completed elsewhere and then renamed over the
    // profile. A rename from within the folder would have added an IN_MOVED_FROM.
    EXPECT_EQ(events, std::vector<std::string>{std::to_string(IN_MOVED_TO) + " configuration.txt"});
    EXPECT_NE(saved.body.find(R"("age":70)"), std::string::npos)
        << "read back as the effect reads it";
}

}  // namespace
