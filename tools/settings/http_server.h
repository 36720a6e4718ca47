#pragma once
#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

// httplib's server with a longer queue of connections waiting to be accepted: the library listens
// with a backlog of 5, past which a burst of clients (a crowd of idle ones among them) has its
// connection attempts dropped and retried a second later, the page's own with them.
class SettingsHttpServer : public httplib::Server {
  public:
    // Call after binding. (Windows keeps the first backlog; its own default is larger.)
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};
