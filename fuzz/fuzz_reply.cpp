// One reply line through the status classification, the header field parser and the date,
// Retry-After and Content-Disposition readers, as the job feeds them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/auth.h"
#include "http/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    kvx::GetReplyType(line, size % 2 ? "user" : "");
    kvx::AuthState server;
    kvx::ReplyInfo info;
    kvx::ParseReplyField(line, &server, info);
    kvx::CalendarTime time;
    kvx::ParseHttpDate(line, time);
    int32_t kind = 2;
    std::string extension;
    kvx::ClassifyContentType(line, kind, extension);
    kvx::ParseRetryAfter(line, 784111777);
    kvx::DispositionFileName(line);
    kvx::ReplyStatusCode(line);
    return 0;
}
