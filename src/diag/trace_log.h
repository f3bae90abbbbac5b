#pragma once
// The optional trace file. A trace point is one test of the path when tracing is off; its
// message pieces are never built then:
//
//     KVX_TRACE("GetReplyType(" << statusLine << ")");
//
// Each record is "file:line message\n", appended with the file opened and closed per record, so
// it can be read or deleted while the program runs. Safe from any thread; no lock is taken.

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace kvx::trace {

// Reads the "tracefile" setting; call once at start, before the first trace point.
void InitFromSettings();

// Sets the path directly (tests; an empty path turns tracing off).
void SetTracePath(const std::string& path);

// Every record also goes to echo (the command line's --verbose), from whichever thread writes
// it; an empty function stops that. Set while no other thread traces.
void SetTraceEcho(std::function<void(std::string_view record)> echo);

bool Enabled();

// The text with the value after the scheme name of every "Authorization:" and
// "Proxy-Authorization:" field, and the whole value of every "Cookie:" field, replaced by
// asterisks.
std::string MaskCredentials(std::string_view text);

// The file name part of a source path, at compile time.
constexpr const char* SourceName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') name = p + 1;
    }
    return name;
}

class Record {
public:
    Record(const char* sourceName, int line);
    template <typename T>
    Record& operator<<(const T& piece) {
        text_ << piece;
        return *this;
    }
    Record& operator<<(bool flag) {
        text_ << (flag ? '1' : '0');
        return *this;
    }
    // Appends the line feed and the record to the trace file.
    void Commit();

private:
    std::ostringstream text_;
};

}  // namespace kvx::trace

#define KVX_TRACE(pieces)                                                                  \
    do {                                                                                   \
        if (::kvx::trace::Enabled()) {                                                     \
            ::kvx::trace::Record kvx_trace_record_(::kvx::trace::SourceName(__FILE__), __LINE__); \
            kvx_trace_record_ << pieces;                                                   \
            kvx_trace_record_.Commit();                                                    \
        }                                                                                  \
    } while (0)
