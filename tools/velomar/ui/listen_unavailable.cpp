#include "tools/velomar/ui/listen_clips.h"

// velomar.exe carries no audio file library, and Listen renders through velomar render, which
// only the Linux tool has: the page says so before anyone asks, and a request that comes anyway
// is told the same.
ListenClips renderListenClips(const std::string&, const ProfileChoice&) {
    throw ApiError(501, listenUnavailable);
}
