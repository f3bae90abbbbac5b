/*
 * Reads and edits header text to settle whether a connection can be used again. On the request
 * side, RequestAsksToKeep scans a composed request and AskToKeep rewrites it in place. On the
 * reply side the caller owns a ReplyPersistence: NoteReplyStatus resets it and so must come first,
 * NoteReplyField adds what each header line says, and ReplyAllowsKeep gives the verdict. Both
 * sides share the same token and version parsing, and close outweighs keep-alive.
 */
#include "http/persistence.h"

#include "platform/ascii.h"

namespace kvx {
namespace {

constexpr std::string_view kCRLF = "\r\n";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The value of a Connection or Proxy-Connection field line; false for any other line.
bool ConnectionValue(std::string_view line, std::string_view& value) {
    for (std::string_view name :
         {std::string_view("Connection:"), std::string_view("Proxy-Connection:")}) {
        if (StartsWithNoCase(line, name)) {
            // The value keeps its leading blank and reaches to the end of line; AskToKeep relies
            // on that to work out its offset.
            value = line.substr(name.size());
            return true;
        }
    }
    return false;
}

// Notes the close and keep-alive tokens of a comma-separated field value.
void NoteTokens(std::string_view value, bool& close, bool& keepAlive) {
    // Flags are only set, never cleared, so several fields add up. Whole tokens count: "closed" is
    // not close.
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view token = Trim(value.substr(0, comma));
        if (EqualsNoCase(token, "close")) close = true;
        if (EqualsNoCase(token, "keep-alive")) keepAlive = true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

// "HTTP/1.1" or a later version at the start of text (a request line's end, a status line).
bool IsHttp11(std::string_view version) {
    if (!StartsWithNoCase(version, "HTTP/")) return false;
    version.remove_prefix(5);
    size_t dot = version.find('.');
    // At most three digits before the dot, so major cannot overflow.
    if (dot == 0 || dot == std::string_view::npos || dot > 3) return false;
    int major = 0;
    for (char c : version.substr(0, dot)) {
        if (c < '0' || c > '9') return false;
        major = major * 10 + (c - '0');
    }
    if (major != 1) return major > 1;
    std::string_view rest = version.substr(dot + 1);
    // Only the first minor digit is looked at: "1.1" and "1.10" pass, "1.0" does not.
    return !rest.empty() && rest[0] >= '1' && rest[0] <= '9';
}

}  // namespace

bool RequestAsksToKeep(std::string_view request) {
    size_t end = request.find(kCRLF);
    if (end == std::string_view::npos) return false;
    std::string_view requestLine = request.substr(0, end);
    size_t space = requestLine.rfind(' ');
    const bool http11 = space != std::string_view::npos && IsHttp11(requestLine.substr(space + 1));
    bool field = false, close = false, keepAlive = false;
    for (size_t start = end + 2; start < request.size();) {
        size_t lineEnd = request.find(kCRLF, start);
        if (lineEnd == std::string_view::npos) lineEnd = request.size();
        std::string_view line = request.substr(start, lineEnd - start);
        // The empty line ends the header, so a body that contains "Connection:" is not read.
        if (line.empty()) break;
        std::string_view value;
        if (ConnectionValue(line, value)) {
            field = true;
            NoteTokens(value, close, keepAlive);
        }
        start = lineEnd + 2;
    }
    if (close) return false;
    // A field that names neither token counts as a no, even in HTTP/1.1: "Connection: Upgrade"
    // gives false.
    return field ? keepAlive : http11;
}

void AskToKeep(std::string& request) {
    size_t end = request.find(kCRLF);
    if (end == std::string::npos) return;
    for (size_t start = end + 2; start < request.size();) {
        size_t lineEnd = request.find(kCRLF, start);
        if (lineEnd == std::string::npos) lineEnd = request.size();
        // A view into request, invalid once the text changes; both edits below return straight
        // away.
        std::string_view line(request.data() + start, lineEnd - start);
        if (line.empty()) {
            // A request to a proxy names the whole URL; the program then speaks Proxy-Connection.
            size_t target = request.find(' ');
            bool proxy =
                target != std::string::npos && target + 1 < end && request[target + 1] != '/';
            request.insert(
                start, proxy ? "Proxy-Connection: keep-alive\r\n" : "Connection: keep-alive\r\n");
            return;
        }
        std::string_view value;
        if (ConnectionValue(line, value)) {
            // For "Connection: close", 17 characters with the 6 of " close" as value, this is
            // start + 11, just after the colon. The whole value is replaced, other tokens
            // included.
            size_t valueStart = start + (line.size() - value.size());
            request.replace(valueStart, lineEnd - valueStart, " keep-alive");
            return;
        }
        start = lineEnd + 2;
    }
}

void NoteReplyStatus(std::string_view statusLine, ReplyPersistence& persistence) {
    // Clears what an earlier reply left, so its close cannot count against this one.
    persistence = ReplyPersistence{};
    persistence.http11 = IsHttp11(statusLine.substr(0, statusLine.find(' ')));
}

void NoteReplyField(std::string_view line, ReplyPersistence& persistence) {
    std::string_view value;
    if (ConnectionValue(line, value)) NoteTokens(value, persistence.close, persistence.keepAlive);
}

bool ReplyAllowsKeep(const ReplyPersistence& persistence) {
    if (persistence.close) return false;
    return persistence.http11 || persistence.keepAlive;
}

}  // namespace kvx
