// One retrieval job whose server answers with arbitrary bytes: status line, header fields,
// chunked framing, content coding and body all come from the input, sent by a loopback peer
// that then closes. The job must end, free its slot and leave no descriptor open.
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "engine/job.h"
#include "model/queue.h"
#include "engine/thread_slot.h"
#include "http/connection.h"
#include "model/project.h"
#include "platform/settings_store.h"

namespace {

// Guards g_reply, which the fuzzing thread writes for each input and the server thread reads.
// g_port and g_folder need no lock: StartOnce sets them and Serve never touches them.
std::mutex g_mutex;
std::string g_reply;
uint16_t g_port = 0;
std::string g_folder;

// Serves one connection at a time. Reading stops at the blank line that ends a request, after 2
// seconds of silence or when the client closes; the reply goes out in all three cases, so an
// incomplete request is answered too.
void Serve(int listenFd) {
    for (;;) {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string reply;
        {
            // The reply is copied under the lock and sent without it, so a slow client can't hold
            // up the thread that stores the next one.
            std::lock_guard lock(g_mutex);
            reply = g_reply;
        }
        size_t done = 0;
        while (done < reply.size()) {
            // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client
            // that has already closed into an error return; otherwise SIGPIPE would end the whole
            // process.
            ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

void StartOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    kvx::StartNetworking();
    char folder[] = "/tmp/kvx_fuzz_job_XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    g_folder = folder;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads it
    // back. Since listen comes before the thread starts, an early connection waits in the backlog.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::abort();
    }
    g_port = ntohs(addr.sin_port);
    std::thread(Serve, fd).detach();
}

void EmptyFolder() {
    DIR* dir = ::opendir(g_folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlink((g_folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvx;
    StartOnce();
    if (size == 0) return 0;
    const uint8_t options = data[0];
    std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Most inputs should reach the body: a leading status line on request.
    if (options & 0x10) reply = "HTTP/1.1 200 OK\r\n" + reply;
    {
        // Must be stored before RetrieverThread runs, because the server picks it up while
        // answering that job's request.
        std::lock_guard lock(g_mutex);
        g_reply = reply;
    }

    CurrentProject = Project{};
    CurrentProject.TargetFolder = g_folder;
    CurrentProject.RestoreDirectories = false;
    CurrentProject.AllowPictureToHtml = (options & 0x04) != 0;
    CurrentProject.UseServerAuth = (options & 0x20) != 0;
    CurrentProject.ExcludeShortPictures = (options & 0x40) != 0;
    CurrentProject.MinPictureBytes = 100;
    CurrentPreferences = UserPreferences{};
    CurrentPreferences.CheckDisconnect = false;
    CurrentPreferences.CloseConnectionBySelf = (options & 0x02) != 0;

    ThreadSlot& s = Slots[0];
    s.url = "http://127.0.0.1:" + std::to_string(g_port) + "/p/x.jpg";
    s.baseUrl.clear();
    s.kind = (options & 0x01) ? ItemKind::HtmlPage : ItemKind::Picture;
    s.retryCount = 0;
    s.auth = AuthState{};
    s.timeoutMs = 2000;
    s.resumeSize = 0;
    s.resumeFile.clear();
    // An options byte of 0x19 gives an HTML page job, the added status line and this partial file.
    // resumeSize matches the ten bytes written and stays 0 if the file can't be opened.
    if (options & 0x08) {
        std::string partial = g_folder + "/x.jpg";
        FILE* f = std::fopen(partial.c_str(), "wb");
        if (f) {
            std::fputs("0123456789", f);
            std::fclose(f);
            s.resumeSize = 10;
            s.resumeFile = partial;
        }
    }
    s.busy = true;

    // Called directly, not on a new thread, so the slot can be inspected as soon as it returns.
    RetrieverThread(0);

    if (s.busy || s.connection || s.fileFd >= 0) std::abort();
    QueueClear();
    EmptyFolder();
    return 0;
}
