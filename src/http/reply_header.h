#pragma once
// Reads the header section of a reply: the status line, with the interim (1xx) replies before
// it skipped, and the field lines up to the empty line that ends the section. The section is
// bounded as mature clients bound it, so that a hostile server can neither make the job read
// without end nor have a field taken cut short.
//
// Threads: the worker that owns the connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

class CProtocolConnection;

// The whole section, interim replies included.
inline constexpr size_t kMaxHeaderBytes = 256 * 1024;
inline constexpr int kMaxHeaderLines = 300;
// One line: room for a 4096-byte cookie with its attributes and for long redirect targets.
// A longer field is dropped whole; a field is never taken cut.
inline constexpr size_t kMaxHeaderLineBytes = 16 * 1024;

enum class HeaderRead {
    Complete,   // a status line and its fields up to the empty line
    Failed,     // a receive failed, or the stream ended before the empty line
    TooLarge,   // more bytes or lines than the bounds allow, or a status line too long
};

struct ReplyHeader {
    std::string statusLine;
    // The field lines in order, without line ends and without the empty line.
    std::vector<std::string> fields;
    // The names of fields longer than kMaxHeaderLineBytes, which are not in fields.
    std::vector<std::string> droppedFields;
    int interimReplies = 0;
    // Lengths of every line read, without line ends, interim replies included.
    uint64_t lineBytes = 0;
};

// 1xx replies except 101 are interim: the real reply follows them. A 101 answers only an
// Upgrade, which the program never asks for, so it is the reply (and a negative one).
bool IsInterimStatus(int32_t code);

// Reads one reply's header section into header. Failed and TooLarge leave the connection in the
// middle of the reply: it cannot carry another request.
HeaderRead ReadReplyHeader(CProtocolConnection& connection, ReplyHeader& header);

}  // namespace kvx
