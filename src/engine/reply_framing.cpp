#include "engine/reply_framing.h"

#include <limits>

#include "http/reply.h"
#include "platform/ascii.h"

namespace kvx {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SkipBlanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Digits at the start of text, taken off it; nothing when there are none or too many.
std::optional<int64_t> TakeNumber(std::string_view& text) {
    if (text.empty() || !IsDigit(text.front())) return std::nullopt;
    int64_t value = 0;
    while (!text.empty() && IsDigit(text.front())) {
        const int digit = text.front() - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        text.remove_prefix(1);
    }
    return value;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<ByteRange> ParseByteRange(std::string_view value) {
    SkipBlanks(value);
    if (!StartsWithNoCase(value, "bytes")) return std::nullopt;
    value.remove_prefix(5);
    if (value.empty() || (value.front() != ' ' && value.front() != '\t')) return std::nullopt;
    SkipBlanks(value);
    ByteRange range;
    if (!TakeChar(value, '*')) {
        std::optional<int64_t> first = TakeNumber(value);
        if (!first || !TakeChar(value, '-')) return std::nullopt;
        std::optional<int64_t> last = TakeNumber(value);
        if (!last || *last < *first) return std::nullopt;
        range.first = *first;
        range.last = *last;
    }
    if (!TakeChar(value, '/')) return std::nullopt;
    if (TakeChar(value, '*')) {
        // "*/*" names nothing at all.
        if (range.first < 0) return std::nullopt;
    } else {
        std::optional<int64_t> total = TakeNumber(value);
        if (!total || (range.first >= 0 && range.last >= *total)) return std::nullopt;
        range.total = *total;
    }
    SkipBlanks(value);
    if (!value.empty()) return std::nullopt;
    return range;
}

namespace {

// Why the reply's range is not the rest of the file from rangeAsked on; empty when it is.
std::string RangeMismatch(const ReplyInfo& info, uint32_t rangeAsked,
                          std::optional<ByteRange>& range) {
    range = ParseByteRange(info.contentRange);
    if (!range || range->first < 0) {
        return info.contentRange.empty() ? "partial content without Content-Range"
                                         : "Content-Range names no range";
    }
    if (range->first != static_cast<int64_t>(rangeAsked)) {
        return "range starts at " + std::to_string(range->first) + ", asked for " +
               std::to_string(rangeAsked);
    }
    // The request asked for everything from its offset on.
    if (range->total >= 0 && range->last != range->total - 1) {
        return "range ends at " + std::to_string(range->last) + " of " +
               std::to_string(range->total) + " bytes";
    }
    const int64_t length = range->last - range->first + 1;
    if (info.lengthGiven && !info.chunked && info.contentLength != length) {
        return "Content-Length " + std::to_string(info.contentLength) +
               " does not match the range of " + std::to_string(length) + " bytes";
    }
    return {};
}

}  // namespace

BodyFraming FrameBody(int32_t statusCode, const ReplyInfo& info, uint32_t rangeAsked) {
    BodyFraming framing;
    std::optional<ByteRange> range;
    std::string mismatch;
    if (statusCode == 206) {
        mismatch = rangeAsked == 0 ? "partial content that was not asked for"
                                   : RangeMismatch(info, rangeAsked, range);
        if (!mismatch.empty()) {
            framing.broken = true;
            framing.problem = std::move(mismatch);
            return framing;
        }
    } else if (rangeAsked == 0 || info.contentRange.empty() ||
               !RangeMismatch(info, rangeAsked, range).empty()) {
        // A whole body: it starts the file afresh. (A 200 that names exactly the range asked
        // for, as some servers send it, continues the file like a 206.)
        framing.lengthKnown = info.lengthGiven && !info.chunked;
        framing.expected = framing.lengthKnown ? info.contentLength : 0;
        return framing;
    }
    framing.resumes = true;
    // A file longer than 32 bits can count is read to the close, as a whole body would be.
    if (!info.chunked && range->last < std::numeric_limits<int32_t>::max()) {
        framing.lengthKnown = true;
        framing.expected = static_cast<int32_t>(range->last + 1);
    }
    return framing;
}

bool RangeProvesFileWhole(const ReplyInfo& info, uint32_t fileSize) {
    std::optional<ByteRange> range = ParseByteRange(info.contentRange);
    return range && range->first < 0 && range->total == static_cast<int64_t>(fileSize);
}

}  // namespace kvx
