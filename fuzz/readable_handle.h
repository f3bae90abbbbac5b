#pragma once
// For fuzz targets that feed a connection through a replaced receive call.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kvx::fuzz {

// A descriptor that poll always finds readable, so that a wait after "would block" ends at once.
// Shared by every run of the process; a connection that uses it must not close it.
inline int ReadableHandle() {
    static int handle = [] {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
        if (write(pair[1], "x", 1) != 1) abort();
        return pair[0];
    }();
    return handle;
}

}  // namespace kvx::fuzz
