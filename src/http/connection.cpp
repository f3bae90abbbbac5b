#include "http/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "http/tls.h"
#include "http/url.h"
#include "platform/sync.h"

namespace kvx {

namespace {

// One poll slice: an abort written by another thread is seen within this time.
constexpr int kSliceMs = 1000;

constexpr char kCR = '\r';
constexpr char kLF = '\n';

bool IsLineEnd(char c) { return c == kCR || c == kLF; }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The wait a TLS step asked for; 0 for a step that closed or failed.
int TlsWaitFlags(TlsStream::Io io) {
    if (io == TlsStream::Io::WantRead) return ConnectionSocket::kWaitReadable;
    if (io == TlsStream::Io::WantWrite) return ConnectionSocket::kWaitWritable;
    return 0;
}

}  // namespace

bool StartNetworking() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    return true;
}

void StopNetworking() {}

// ---------------------------------------------------------------------------------------------
// ConnectionSocket

ConnectionSocket::ConnectionSocket() = default;
ConnectionSocket::~ConnectionSocket() { Close(); }

ssize_t ConnectionSocket::SystemReceive(int handle, void* destination, size_t size, int flags) {
    return ::recv(handle, destination, size, flags);
}

bool ConnectionSocket::Connect(const std::string& host, uint16_t port) {
    // A second Connect must not leak the first socket, and "not connected" must hold when it fails.
    Close();
    // A NUL inside the text would make the C calls see another host than the one named.
    if (host.empty() || host.find('\0') != std::string::npos) return false;
    const std::string bare = UnbracketedHost(host);

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (inet_aton(bare.c_str(), &v4.sin_addr) != 0) {
        return ConnectTo(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    }
    if (inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) == 1) {
        return ConnectTo(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(bare.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    std::vector<sockaddr_storage> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, a->ai_addrlen);
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    for (sockaddr_storage& address : addresses) {
        if (timeoutMs.load() == kAbortTimeout) return false;
        unsigned length;
        if (address.ss_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
            length = sizeof(sockaddr_in);
        } else {
            reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
        }
        if (ConnectTo(reinterpret_cast<const sockaddr*>(&address), length)) return true;
    }
    return false;
}

bool ConnectionSocket::ConnectTo(const sockaddr* address, unsigned length) {
    int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return false;
    handle = fd;
    bool ok = ::connect(fd, address, length) == 0;
    short events = 0;
    if (!ok && (errno == EINPROGRESS || errno == EINTR) && WaitReady(kWaitWritable, &events)) {
        // Linux reports a refused or failed attempt as writable too, but with an error or a
        // hang-up beside it; only then does the pending error need asking for (a system call
        // per connection).
        ok = (events & (POLLERR | POLLHUP)) == 0;
        if (!ok) {
            int error = 0;
            socklen_t size = sizeof error;
            ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    if (!ok) {
        ::close(fd);
        handle = -1;
        return false;
    }
    connected = true;
    return true;
}

bool ConnectionSocket::StartTls(std::shared_ptr<TlsContext> context, const std::string& host,
                                uint16_t port) {
    if (!connected || !context) return false;
    // Bytes a plain exchange (a proxy's answer) left unread would be taken for TLS records.
    if (aheadStart_ != aheadEnd_) return false;
    // The handshake's last flight and the request are small writes in a row: Nagle's rule would
    // hold the request until the server's delayed acknowledgement, some 40 ms per connection.
    int on = 1;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    tls_ = std::make_unique<TlsStream>(std::move(context), handle, host, port);
    if (!tls_->Ready()) return false;
    for (;;) {
        if (timeoutMs.load() == kAbortTimeout) return false;
        const TlsStream::Io io = tls_->Handshake();
        if (io == TlsStream::Io::Done) return tls_->verdict() != TlsVerdict::Refused;
        const int wait = TlsWaitFlags(io);
        if (wait == 0 || !WaitReady(wait)) return false;
    }
}

bool ConnectionSocket::WaitReady(int flags, short* readyEvents) {
    // 64 bits: a stray large negative time-out must not overflow while counting down.
    int64_t remaining = timeoutMs.load();
    if (handle < 0) return false;
    short events = 0;
    if (flags & kWaitReadable) events |= POLLIN;
    if (flags & kWaitWritable) events |= POLLOUT;
    if (flags & kWaitExceptional) events |= POLLPRI;
    for (;;) {
        if (timeoutMs.load() == kAbortTimeout) return false;
        pollfd entry{handle, events, 0};
        int ready = ::poll(&entry, 1, kSliceMs);
        if (ready < 0 && errno != EINTR) return false;
        remaining -= kSliceMs;
        // An error or hang-up counts as ready: the send or receive that follows reports it.
        if (ready > 0) {
            if (readyEvents != nullptr) *readyEvents = entry.revents;
            return (entry.revents & POLLNVAL) == 0;
        }
        if (remaining <= 0) return false;
    }
}

ConnectionSocket::Pending ConnectionSocket::PeekPending() {
    if (!connected) return Pending::Closed;
    if (aheadStart_ != aheadEnd_) return Pending::Data;
    if (tls_) {
        switch (tls_->Peek()) {
            case TlsStream::Io::Done:
                return Pending::Data;
            case TlsStream::Io::WantRead:
            case TlsStream::Io::WantWrite:
                return Pending::Nothing;
            default:
                return Pending::Closed;
        }
    }
    unsigned char byte = 0;
    const ssize_t peeked = ::recv(handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) return Pending::Data;
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return Pending::Nothing;
    }
    return Pending::Closed;
}

bool ConnectionSocket::Send(const void* data, size_t length) {
    if (!connected || data == nullptr) return false;
    const char* bytes = static_cast<const char*>(data);
    if (tls_) return SendTls(bytes, length);
    size_t offset = 0;
    size_t left = length;
    for (;;) {
        if (timeoutMs.load() == kAbortTimeout) return false;
        ssize_t sent = ::send(handle, bytes + offset, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (!WouldBlock(errno) || !WaitReady(kWaitWritable)) return false;
            sent = ::send(handle, bytes + offset, left, MSG_NOSIGNAL);
            if (sent < 0) return false;
        }
        offset += static_cast<size_t>(sent);
        left -= static_cast<size_t>(sent);
        if (left == 0) return true;
    }
}

bool ConnectionSocket::Receive(void* destination, int32_t& size) {
    if (!connected || destination == nullptr || size < 0) return false;
    // Checked before held bytes are served too, so that an abort ends a transfer that never waits.
    if (timeoutMs.load() == kAbortTimeout) return false;
    const size_t room = static_cast<size_t>(size);
    if (aheadStart_ == aheadEnd_ && room > 0 && tls_) {
        size_t received = 0;
        if (!ReceiveTls(received)) return false;
        aheadStart_ = 0;
        aheadEnd_ = received;
    } else if (aheadStart_ == aheadEnd_ && room > 0) {
        ssize_t received = receiveFunction(handle, receivedAhead_, kReceiveAhead, 0);
        if (received < 0) {
            if (!WouldBlock(errno) || !WaitReady(kWaitReadable)) return false;
            received = receiveFunction(handle, receivedAhead_, kReceiveAhead, 0);
            if (received < 0) return false;
        }
        if (static_cast<size_t>(received) > kReceiveAhead) return false;
        aheadStart_ = 0;
        aheadEnd_ = static_cast<size_t>(received);
    }
    const size_t count = std::min(room, aheadEnd_ - aheadStart_);
    if (count > 0) std::memcpy(destination, receivedAhead_ + aheadStart_, count);
    aheadStart_ += count;
    size = static_cast<int32_t>(count);
    return true;
}

// TLS may need to read while writing and to write while reading (a renegotiation, a key
// update): each step says which wait it needs, and every wait is the abortable one.
bool ConnectionSocket::SendTls(const char* bytes, size_t length) {
    size_t offset = 0;
    while (offset < length) {
        if (timeoutMs.load() == kAbortTimeout) return false;
        size_t sent = 0;
        const TlsStream::Io io = tls_->Write(bytes + offset, length - offset, sent);
        if (io == TlsStream::Io::Done) {
            offset += sent;
            continue;
        }
        const int wait = TlsWaitFlags(io);
        if (wait == 0 || !WaitReady(wait)) return false;
    }
    return true;
}

bool ConnectionSocket::ReceiveTls(size_t& received) {
    for (;;) {
        if (timeoutMs.load() == kAbortTimeout) return false;
        const TlsStream::Io io = tls_->Read(receivedAhead_, kReceiveAhead, received);
        if (io == TlsStream::Io::Done) return received <= kReceiveAhead;
        if (io == TlsStream::Io::Closed) {
            received = 0;
            return true;
        }
        const int wait = TlsWaitFlags(io);
        if (wait == 0 || !WaitReady(wait)) return false;
    }
}

bool ConnectionSocket::Close() {
    aheadStart_ = aheadEnd_ = 0;
    if (tls_) {
        if (connected) tls_->Shutdown();
        tls_.reset();
    }
    if (connected) {
        ::shutdown(handle, SHUT_RDWR);
        ::close(handle);
        handle = -1;
        connected = false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// CProtocolConnection

CProtocolConnection::~CProtocolConnection() {
    if (socket) {
        socket->Close();
        socket.reset();
    }
    endOfStream = true;
}

bool CProtocolConnection::HasLine() const {
    if (endOfStream) return true;
    if (bufferedCount < 2) return false;
    // The last held byte waits for its successor: a CR there may be the first half of CR LF.
    return std::any_of(buffer, buffer + bufferedCount - 1, IsLineEnd);
}

bool CProtocolConnection::FillBuffer(int32_t* count) {
    if (!socket) return false;
    int32_t room = kBufferSize - bufferedCount;
    if (room <= 0) {
        // A zero-byte receive would look like the peer closing; a full buffer receives nothing.
        if (count) *count = 0;
        return true;
    }
    int32_t received = room;
    if (!socket->Receive(buffer + bufferedCount, received)) return false;
    bufferedCount += received;
    if (count) *count = received;
    endOfStream = received == 0;
    return true;
}

void CProtocolConnection::DropFront(int32_t count) {
    count = std::clamp(count, 0, bufferedCount);
    std::memmove(buffer, buffer + count, static_cast<size_t>(bufferedCount - count));
    bufferedCount -= count;
}

void CProtocolConnection::TakeBuffered(void* destination, int32_t& count, int32_t maximum) {
    count = std::clamp(maximum, 0, bufferedCount);
    if (count > 0) std::memcpy(destination, buffer, static_cast<size_t>(count));
    DropFront(count);
}

bool CProtocolConnection::ReadLine(char* destination, int32_t size, LineRead* read) {
    if (destination == nullptr || size < 1) return false;
    int32_t written = 0;
    size_t length = 0;
    // Copies the first n held bytes as far as the destination has room; the rest of a line
    // longer than the destination is dropped.
    auto deliver = [&](int32_t n) {
        int32_t take = std::min(n, size - 1 - written);
        std::memcpy(destination + written, buffer, static_cast<size_t>(take));
        written += take;
        length += static_cast<size_t>(n);
    };
    while (!HasLine()) {
        if (bufferedCount == kBufferSize) {
            // A line longer than the buffer: pass its start on and keep reading it. The last
            // byte stays, since it may be a CR whose LF has not arrived yet.
            deliver(kBufferSize - 1);
            DropFront(kBufferSize - 1);
            if (read != nullptr && length > read->stopAfter) {
                destination[written] = '\0';
                read->length = length;
                read->terminated = false;
                return true;
            }
            continue;
        }
        if (!FillBuffer()) {
            destination[written] = '\0';
            return false;
        }
    }
    int32_t end = 0;
    while (end < bufferedCount && !IsLineEnd(buffer[end])) ++end;
    int32_t terminator = 1;
    if (end + 1 < bufferedCount && IsLineEnd(buffer[end + 1]) && buffer[end + 1] != buffer[end]) {
        terminator = 2;
    }
    if (read != nullptr) read->terminated = end < bufferedCount;
    deliver(end);
    destination[written] = '\0';
    DropFront(end + terminator);
    if (read != nullptr) read->length = length;
    return true;
}

bool CProtocolConnection::ReadBytes(void* destination, int32_t& count, int32_t maximum) {
    count = 0;
    if (destination == nullptr || maximum < 1) return false;
    if (bufferedCount == 0 && !FillBuffer()) return false;
    TakeBuffered(destination, count, maximum);
    return true;
}

bool CProtocolConnection::ReadBlock(void* destination, int32_t& count, int32_t maximum) {
    count = 0;
    if (destination == nullptr || maximum < 1) return false;
    if (bufferedCount > 0) {
        TakeBuffered(destination, count, maximum);
        return true;
    }
    if (!socket) return false;
    int32_t received = maximum;
    if (!socket->Receive(destination, received)) return false;
    endOfStream = received == 0;
    count = received;
    return true;
}

// ---------------------------------------------------------------------------------------------
// CHTTPConnection

CHTTPConnection::~CHTTPConnection() { Disconnect(); }

bool CHTTPConnection::Connect(const std::string& host, uint16_t port) {
    if (port == 0) port = 80;
    if (!socket) {
        auto created = std::make_unique<ConnectionSocket>();
        GlobalLockGuard lock(GlobalLock());
        socket = std::move(created);
    }
    bufferedCount = 0;
    endOfStream = false;
    return socket->Connect(host, port);
}

bool CHTTPConnection::Reserved(int32_t, int32_t) { return true; }

bool CHTTPConnection::Disconnect() {
    std::unique_ptr<ConnectionSocket> closing;
    {
        GlobalLockGuard lock(GlobalLock());
        closing = std::move(socket);
    }
    if (closing) closing->Close();
    bufferedCount = 0;
    return true;
}

}  // namespace kvx
