// A request text through the keep-alive check and the field rewrite, and the same bytes as the
// status line and header fields of a reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/persistence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    kvx::RequestAsksToKeep(text);
    std::string request = text;
    kvx::AskToKeep(request);
    kvx::RequestAsksToKeep(request);
    kvx::ReplyPersistence persistence;
    std::string_view rest = text;
    size_t end = rest.find('\n');
    kvx::NoteReplyStatus(rest.substr(0, end), persistence);
    while (end != std::string_view::npos) {
        rest.remove_prefix(end + 1);
        end = rest.find('\n');
        kvx::NoteReplyField(rest.substr(0, end), persistence);
    }
    kvx::ReplyAllowsKeep(persistence);
    return 0;
}
