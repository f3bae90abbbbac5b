#include "http/reply_header.h"

#include <string_view>

#include "http/connection.h"
#include "http/reply.h"

namespace kvx {
namespace {

enum class LineResult { Line, TooLong, Failed, TooLarge };

// Reads one line of the section into line, within what is left of the section's bounds.
class SectionReader {
public:
    explicit SectionReader(CProtocolConnection& connection, ReplyHeader& header)
        : connection_(connection), header_(header) {}

    LineResult Next(std::string& line) {
        if (lines_ >= kMaxHeaderLines || header_.lineBytes >= kMaxHeaderBytes) {
            return LineResult::TooLarge;
        }
        ++lines_;
        CProtocolConnection::LineRead read;
        read.stopAfter = kMaxHeaderBytes - header_.lineBytes;
        if (!connection_.ReadLine(buffer_, static_cast<int32_t>(sizeof buffer_), &read)) {
            return LineResult::Failed;
        }
        header_.lineBytes += read.length;
        if (read.length > read.stopAfter) return LineResult::TooLarge;
        // The end of the stream is no line end: the section stops short.
        if (!read.terminated) return LineResult::Failed;
        if (read.length > kMaxHeaderLineBytes) {
            line.assign(buffer_, kMaxHeaderLineBytes);
            return LineResult::TooLong;
        }
        // A NUL would end the line for every C string it meets; it becomes a space, as the
        // HTTP rules allow, so that the field is still taken whole.
        line.assign(buffer_, read.length);
        for (char& c : line) {
            if (c == '\0') c = ' ';
        }
        return LineResult::Line;
    }

private:
    CProtocolConnection& connection_;
    ReplyHeader& header_;
    // One per thread and never cleared: ReadLine ends what it writes, and clearing 16 KiB for
    // every reply cost more than reading a small picture's header.
    static thread_local char buffer_[kMaxHeaderLineBytes + 1];
    int lines_ = 0;
};

thread_local char SectionReader::buffer_[kMaxHeaderLineBytes + 1];

std::string FieldName(std::string_view line) { return std::string(line.substr(0, line.find(':'))); }

}  // namespace

bool IsInterimStatus(int32_t code) { return code >= 100 && code <= 199 && code != 101; }

HeaderRead ReadReplyHeader(CProtocolConnection& connection, ReplyHeader& header) {
    header = ReplyHeader{};
    SectionReader reader(connection, header);
    std::string line;
    for (;;) {
        // Waits for: a status line. Goes to the fields.
        switch (reader.Next(header.statusLine)) {
            case LineResult::Line:
                break;
            case LineResult::Failed:
                return HeaderRead::Failed;
            case LineResult::TooLong:
            case LineResult::TooLarge:
                return HeaderRead::TooLarge;
        }
        const bool interim = IsInterimStatus(ReplyStatusCode(header.statusLine));
        // Waits for: field lines up to the empty one. Goes back to the status line after an
        // interim reply, whose fields (Early Hints' links) the program has no use for.
        for (;;) {
            const LineResult result = reader.Next(line);
            if (result == LineResult::Failed) return HeaderRead::Failed;
            if (result == LineResult::TooLarge) return HeaderRead::TooLarge;
            if (result == LineResult::TooLong) {
                if (!interim) header.droppedFields.push_back(FieldName(line));
                continue;
            }
            if (line.empty() || line[0] == '\r' || line[0] == '\n') break;
            if (!interim) header.fields.push_back(line);
        }
        if (!interim) return HeaderRead::Complete;
        ++header.interimReplies;
        header.statusLine.clear();
    }
}

}  // namespace kvx
