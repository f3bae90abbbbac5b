#pragma once
// What the rooms of the project file share: the encoder and decoder of its byte format, the
// walks that hand records to the encoder, and the interface strings and LastProject rule of
// loading and saving. Only src/model/project_file_*.cpp include it.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/item_kind.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/queue.h"

namespace kvx::project_io {

inline constexpr int kStrFileFilter = 162;
inline constexpr int kStrLoadTitle = 163;
inline constexpr int kStrCannotOpen = 164;
inline constexpr int kStrLoadCaption = 165;
inline constexpr int kStrCorrupt = 166;
inline constexpr int kStrSaveQuestion = 167;
inline constexpr int kStrSaveTitle = 168;
inline constexpr int kStrSaveCaption = 169;

inline constexpr size_t kStr16Max = 65535;
inline constexpr size_t kStr8Max = 255;

// ---- Encoding ----

class Encoder {
public:
    // Without write the whole file grows in out; with it, out is handed over in pieces of
    // about kPieceBytes, so a long queue is never held twice.
    explicit Encoder(std::string& out, const std::function<bool(std::string_view)>* write = nullptr)
        : out_(out), write_(write) {}

    void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void Bool(bool v) { U8(v ? 1 : 0); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v & 0xFFu));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) U8(static_cast<uint8_t>((v >> shift) & 0xFFu));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    // A text at or beyond the reader's bound would make the file unreadable: refused.
    void Str16(std::string_view text, size_t bound) {
        if (text.size() >= bound || text.size() > kStr16Max) {
            ok_ = false;
            return;
        }
        U16(static_cast<uint16_t>(text.size()));
        out_ += text;
    }
    void Str8(std::string_view text, size_t bound) {
        if (text.size() >= bound || text.size() > kStr8Max) {
            ok_ = false;
            return;
        }
        U8(static_cast<uint8_t>(text.size()));
        out_ += text;
    }
    // Between records: hands a full piece over.
    void Piece() {
        if (write_ && out_.size() >= kPieceBytes) Flush();
    }
    bool Finish() {
        if (write_) Flush();
        return ok_;
    }

private:
    static constexpr size_t kPieceBytes = 1 << 20;

    void Flush() {
        if (ok_ && !out_.empty()) ok_ = (*write_)(out_);
        out_.clear();
    }

    std::string& out_;
    const std::function<bool(std::string_view)>* write_;
    bool ok_ = true;
};

// ---- Decoding ----

class Decoder {
public:
    explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
    // Reads the file of fd as it goes, a piece at a time, so a long queue is never held as
    // bytes; a read error ends the bytes there and sets ReadFailed.
    explicit Decoder(int fd) : fd_(fd) {}

    bool Bytes(size_t n, std::string_view& piece) {
        if (bytes_.size() - pos_ < n && !Refill(n)) return false;
        piece = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    // Brings the next n bytes (or all that is left) to hand, so that the views of the next n
    // bytes stay valid together: views last until a later Bytes must read more.
    void Ahead(size_t n) {
        if (bytes_.size() - pos_ < n) Refill(n);
    }
    bool ReadFailed() const { return readFailed_; }
    bool U8(uint8_t& v) {
        std::string_view p;
        if (!Bytes(1, p)) return false;
        v = static_cast<uint8_t>(p[0]);
        return true;
    }
    bool Bool(bool& v) {
        uint8_t b;
        if (!U8(b)) return false;
        v = b != 0;
        return true;
    }
    bool U16(uint16_t& v) {
        std::string_view p;
        if (!Bytes(2, p)) return false;
        v = static_cast<uint16_t>(Byte(p, 0) | (Byte(p, 1) << 8));
        return true;
    }
    bool U32(uint32_t& v) {
        std::string_view p;
        if (!Bytes(4, p)) return false;
        v = Byte(p, 0) | (Byte(p, 1) << 8) | (Byte(p, 2) << 16) | (Byte(p, 3) << 24);
        return true;
    }
    bool I32(int32_t& v) {
        uint32_t u;
        if (!U32(u)) return false;
        v = static_cast<int32_t>(u);  // two's complement, defined since C++20
        return true;
    }
    bool Str16(std::string& text, size_t bound) {
        uint16_t n;
        if (!U16(n) || n >= bound) return false;
        return Text(n, text);
    }
    // The text as a view into the bytes, which must outlive it.
    bool Str16(std::string_view& text, size_t bound) {
        uint16_t n;
        return U16(n) && n < bound && Bytes(n, text);
    }
    bool Str8(std::string& text, size_t bound) {
        uint8_t n;
        if (!U8(n) || n >= bound) return false;
        return Text(n, text);
    }

private:
    static uint32_t Byte(std::string_view p, size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(p[i]));
    }
    bool Text(size_t n, std::string& text) {
        std::string_view p;
        if (!Bytes(n, p)) return false;
        text.assign(p);
        return true;
    }

    // Keeps the bytes not yet decoded and reads until n of them are at hand; false when the
    // file ends (or fails) first. Once it has ended nothing moves, so views stay valid.
    bool Refill(size_t n) {
        if (fd_ < 0 || ended_) return false;
        const size_t left = bytes_.size() - pos_;
        if (room_ < n || room_ < kPieceBytes) {
            const size_t room = std::max(n, kPieceBytes);
            std::unique_ptr<char[]> larger(new char[room]);
            if (left != 0) std::memcpy(larger.get(), bytes_.data() + pos_, left);
            buffer_ = std::move(larger);
            room_ = room;
        } else if (left != 0) {
            std::memmove(buffer_.get(), bytes_.data() + pos_, left);
        }
        size_t size = left;
        while (size < n) {
            const ssize_t got = ::read(fd_, buffer_.get() + size, room_ - size);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                readFailed_ = got < 0;
                ended_ = true;
                break;
            }
            size += static_cast<size_t>(got);
        }
        bytes_ = std::string_view(buffer_.get(), size);
        pos_ = 0;
        return size >= n;
    }

    static constexpr size_t kPieceBytes = 1 << 20;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    size_t room_ = 0;
    bool ended_ = false;
    bool readFailed_ = false;
    std::string_view bytes_;
    size_t pos_ = 0;
};

// A queue record that views the file's bytes: a long queue is read without a copy of it.
// With its texts at their bounds a record takes this many bytes.
inline constexpr size_t kQueueRecordMaxBytes = 2 + (kQueueUrlBound - 1) * 2 + 2 + 1 + 2;
struct QueueRecordView {
    std::string_view url;
    std::string_view baseUrl;
    ItemKind kind = ItemKind::HtmlPage;
    uint16_t retryCount = 0;
};

// Calls its argument for every record of a list, in order.
using RecordWalk = std::function<void(const std::function<void(const QueueItemView&)>&)>;

// The protected form of the password; empty, with *leftOut set, when no key can be had.
std::string SealPassword(const std::string& plain, bool* leftOut);

// Items 1 to 62. resume is null for a file written while retrieving (no resume records).
bool Encode(Encoder& e, std::string& bytes, const Project& p, const std::string& password,
            const std::vector<std::string>& masks, const RecordWalk& queue,
            const RecordWalk* resume);

// Where the queue and resume records of a loaded file go instead of into the contents, so
// that a long queue is kept once. queue answers false when it has no memory for a record
// (the file is then rejected); resume gets the records with a file, with their position.
struct RecordSinks {
    std::function<bool(const QueueRecordView&)> queue;
    std::function<void(size_t index, ProjectFileResumeRecord&& record)> resume;
};

// The file's contents; with sinks, the queue and resume records go there. False when section
// A cannot be read or there is no memory for the file's lists.
bool Decode(Decoder& d, ProjectFileContents& out, const RecordSinks* sinks);

// LastProject follows the file used when the user wants it remembered.
void FollowLastProject(const std::string& fileName);

}  // namespace kvx::project_io
