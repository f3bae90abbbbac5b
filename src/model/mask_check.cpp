#include "model/mask_check.h"

#include <array>
#include <optional>

#include "platform/ascii.h"

namespace kvx {
namespace {

constexpr bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Where the mask leaves the prefix: its end, or the wildcard that stands in for the rest of it;
// nothing when a plain character differs. The end of a shorter mask differs like any character.
std::optional<size_t> PrefixEnd(std::string_view mask, std::string_view prefix) {
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (i >= mask.size()) return std::nullopt;
        if (LowerAscii(mask[i]) == prefix[i]) continue;
        if (IsWildcard(mask[i])) return i;
        return std::nullopt;
    }
    return prefix.size();
}

bool BlocksEverything(std::string_view rest) {
    for (char c : rest) {
        if (!IsWildcard(c) && c != '/' && c != '\\') return false;
    }
    return true;
}

}  // namespace

int CheckMask(std::string_view mask) {
    mask = mask.substr(0, mask.find('\0'));
    if (mask.empty()) return kMaskEmptyMessage;
    // Secure URLs are fully qualified under their own prefix; a mask for them is as good.
    constexpr std::array<std::string_view, 2> kPrefixes{"http://", "https://"};
    bool prefixFits = false;
    for (std::string_view prefix : kPrefixes) {
        std::optional<size_t> end = PrefixEnd(mask, prefix);
        if (!end) continue;
        prefixFits = true;
        if (!BlocksEverything(mask.substr(*end))) return 0;
    }
    return prefixFits ? kMaskBlocksAllMessage : kMaskPrefixMessage;
}

int MaskCheckCaption(int message) {
    switch (message) {
        case 0:
            return 0;
        case kMaskEmptyMessage:
            return kMaskEmptyCaption;
        default:
            return kMaskRefusedCaption;
    }
}

}  // namespace kvx
