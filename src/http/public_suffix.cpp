#include "http/public_suffix.h"

#include <libpsl.h>

#include <string>

namespace kvx {
namespace {

// The newer of the system's list and libpsl's own copy, loaded once and kept for the process.
const psl_ctx_t* SuffixList() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return list;
}

}  // namespace

bool IsPublicSuffix(std::string_view domain) {
    const psl_ctx_t* list = SuffixList();
    if (list == nullptr) return true;
    const std::string text(domain);  // libpsl wants a terminated string
    if (text.find('\0') != std::string::npos) return true;
    return psl_is_public_suffix(list, text.c_str()) != 0;
}

}  // namespace kvx
