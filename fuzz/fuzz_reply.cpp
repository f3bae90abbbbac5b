// One reply line through the status classification, the header field parser and the date
// reader, as the job feeds them.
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
    return 0;
}
