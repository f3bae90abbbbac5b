#pragma once
// What the rooms of the project file share: the encoder and decoder of its byte format, the
// walks that hand records to the encoder, and the interface strings and LastProject rule of
// loading and saving. Only src/model/project_file_*.cpp include it.

#include <cstddef>
#include <cstdint>
#include <functional>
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

    bool Bytes(size_t n, std::string_view& piece) {
        if (bytes_.size() - pos_ < n) return false;
        piece = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }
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

    std::string_view bytes_;
    size_t pos_ = 0;
};

// A queue record that views the file's bytes: a long queue is read without a copy of it.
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

// The file's contents from its bytes; with views, the queue records go there instead of into
// out.queue. False when section A cannot be read or there is no memory for the file's lists.
bool Decode(std::string_view bytes, ProjectFileContents& out,
            std::vector<QueueRecordView>* views);

// LastProject follows the file used when the user wants it remembered.
void FollowLastProject(const std::string& fileName);

}  // namespace kvx::project_io
