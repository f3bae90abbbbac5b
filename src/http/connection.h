#pragma once
// One TCP connection of a retrieval job: a non-blocking IPv4 or IPv6 socket, optionally carrying
// TLS, whose every wait runs in one-second poll slices up to a time-out, and a 1024-byte
// read-ahead buffer from which the job takes whole lines or blocks of body bytes.
//
// Threads: only the worker that owns a connection calls its operations. Another thread aborts a
// transfer by writing -1 into `socket->timeoutMs` while holding the global lock; the worker's
// current or next wait then fails within one second. `CHTTPConnection::Connect` creates and
// `Disconnect` deletes the socket under the global lock, so such a thread sees either no socket
// or a live one.

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kvx {

class TlsContext;
class TlsStream;

// Process start-up and exit. There is no socket library to start on Linux: StartNetworking makes
// a write to a closed peer fail with EPIPE instead of ending the process, and returns true.
bool StartNetworking();
void StopNetworking();

class ConnectionSocket {
public:
    static constexpr int32_t kDefaultTimeoutMs = 120000;
    static constexpr int32_t kAbortTimeout = -1;

    // Flags of WaitReady, combinable.
    static constexpr int kWaitReadable = 1;
    static constexpr int kWaitWritable = 2;
    static constexpr int kWaitExceptional = 4;

    // The receive call, replaceable so that the fuzz target can cut a byte stream into chosen
    // pieces; everything around it stays the production path.
    using ReceiveFunction = ssize_t (*)(int handle, void* destination, size_t size, int flags);

    // Defined out of line, so that creating a socket does not zero its read-ahead store.
    ConnectionSocket();
    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    // host: a dotted IPv4 address, an IPv6 literal (brackets allowed) or a name, looked up with
    // getaddrinfo (which blocks). Every address of a name is tried in order until one connects,
    // each within timeoutMs.
    bool Connect(const std::string& host, uint16_t port);
    // TLS over the connected socket: the handshake, waited for in the same abortable slices as
    // every other wait; Send and Receive then carry TLS. host names the certificate to expect
    // and, with port, the session to resume. False when the handshake failed or the certificate
    // was refused; tls() then tells why. An accepted unverified certificate gives true.
    bool StartTls(std::shared_ptr<TlsContext> context, const std::string& host, uint16_t port);
    // The TLS stream after StartTls, or null on a plain connection.
    const TlsStream* tls() const { return tls_.get(); }
    // True when every byte was handed to the network, continuing partial sends in order.
    bool Send(const void* data, size_t length);
    // size: in, the room at destination; out, the count received (0: the peer closed).
    // Serves what an earlier system receive brought and not yet delivered before it receives
    // again: the connection above asks for at most 1024 bytes at a time, and one system call
    // per KiB cost more than everything else a transfer does.
    bool Receive(void* destination, int32_t& size);
    // events, when given, receives what the last poll reported (POLLOUT, POLLERR, ...).
    bool WaitReady(int flags, short* events = nullptr);
    // What waits to be received, found without waiting: data (held here, in the system or in
    // a TLS record), nothing, or the end of the stream (the peer closed, or the connection
    // failed). Takes nothing from the stream.
    enum class Pending { Nothing, Data, Closed };
    Pending PeekPending();
    // Shuts the socket down in both directions and closes it when connected. Always true.
    bool Close();

    int handle = -1;
    bool connected = false;
    // Written by other threads (under the global lock) to abort, read here once per wait slice.
    std::atomic<int32_t> timeoutMs{kDefaultTimeoutMs};
    ReceiveFunction receiveFunction = &SystemReceive;

    static ssize_t SystemReceive(int handle, void* destination, size_t size, int flags);

    // The most one system receive asks for.
    static constexpr size_t kReceiveAhead = 64 * 1024;
    // Bytes received from the system that Receive has not yet delivered.
    size_t HeldBytes() const { return aheadEnd_ - aheadStart_; }

private:
    bool ConnectTo(const ::sockaddr* address, unsigned length);
    bool SendTls(const char* bytes, size_t length);
    bool ReceiveTls(size_t& received);

    std::unique_ptr<TlsStream> tls_;
    // Bytes received from the system and not yet delivered: receivedAhead_[aheadStart_,
    // aheadEnd_). Emptied by Connect and Close.
    unsigned char receivedAhead_[kReceiveAhead];
    size_t aheadStart_ = 0;
    size_t aheadEnd_ = 0;
};

class CProtocolConnection {
public:
    static constexpr int32_t kBufferSize = 1024;

    CProtocolConnection() = default;
    CProtocolConnection(const CProtocolConnection&) = delete;
    CProtocolConnection& operator=(const CProtocolConnection&) = delete;

    virtual bool Connect(const std::string& host, uint16_t port) = 0;
    // Kept in its slot for the class layout; the HTTP connection answers true and does nothing.
    virtual bool Reserved(int32_t first, int32_t second) = 0;
    virtual bool Disconnect() = 0;

    // A line end can be taken from the held bytes, or the peer has closed.
    bool HasLine() const;
    // Receives after the held bytes; count (when given) receives the number of new bytes.
    bool FillBuffer(int32_t* count = nullptr);
    void TakeBuffered(void* destination, int32_t& count, int32_t maximum);
    // What ReadLine took from the stream.
    struct LineRead {
        // In: a line longer than this is not read on; ReadLine returns once it has taken more,
        // leaving the stream inside the line (length > stopAfter, terminated false).
        size_t stopAfter = SIZE_MAX;
        size_t length = 0;        // the line's length as taken, also when it was cut
        bool terminated = false;  // a line end followed it (not the end of the stream)
    };
    // Delivers the next line without its line end, zero-terminated and cut to size - 1
    // characters (the rest of a longer line is dropped). CR LF and LF CR are one line end; CR,
    // LF alone each end a line. At end of stream with nothing held it delivers an empty line.
    // False when a receive fails, or when there is no room for the terminating zero.
    bool ReadLine(char* destination, int32_t size, LineRead* read = nullptr);
    // Delivers up to maximum (at most 1024) bytes; true with count 0 means the peer closed.
    // False when a receive fails or when there is no room (maximum < 1).
    bool ReadBytes(void* destination, int32_t& count, int32_t maximum);
    // As ReadBytes, without its cap: once the held bytes are taken, a body's blocks go from the
    // socket's read-ahead straight to destination. In 1024-byte pieces, each copied once more,
    // a small picture's body cost more passes of the job's loop than the rest of its transfer.
    bool ReadBlock(void* destination, int32_t& count, int32_t maximum);

    std::unique_ptr<ConnectionSocket> socket;
    char buffer[kBufferSize] = {};
    int32_t bufferedCount = 0;
    bool endOfStream = false;

protected:
    // Not virtual: the owner destroys a CHTTPConnection as such, never through this base.
    ~CProtocolConnection();

private:
    void DropFront(int32_t count);
};

class CHTTPConnection final : public CProtocolConnection {
public:
    CHTTPConnection() = default;
    ~CHTTPConnection();

    // A port of 0 means 80.
    bool Connect(const std::string& host, uint16_t port) override;
    bool Reserved(int32_t first, int32_t second) override;
    // Closes and deletes the socket; always true, harmless when repeated.
    bool Disconnect() override;
};

}  // namespace kvx
