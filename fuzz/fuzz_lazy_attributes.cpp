// The attributes of lazy-loading pages and the anchor rule of today's scan: arbitrary bytes as
// the inside of an <img>, a <source> and an <a> tag. An image tag gives at most one link, every
// link given names something to fetch and carries no line end, and today's picture types only
// ever add anchors to those of the older types.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/modern_links.h"
#include "platform/settings_store.h"

namespace {

void Check(const std::string& link) {
    if (!kvx::IsFetchableLink(link) || link.find_first_of("\r\n") != std::string::npos) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first '>' ends a tag, as in the scan.
    const std::string_view inside = text.substr(0, text.find('>'));
    for (const char* name : {"<img ", "<source "}) {
        int links = 0;
        kvx::TodaysTagLinks(std::string(name) + std::string(inside),
                            [&](const std::string& link) {
                                Check(link);
                                ++links;
                            });
        if (links > 1) __builtin_trap();
    }
    kvx::TodaysTagLinks("<a " + std::string(inside), Check, Check);

    kvx::CurrentPreferences.ModernPictureTypes = false;
    const kvx::AnchorTarget older = kvx::TodaysAnchorTarget(text);
    kvx::CurrentPreferences.ModernPictureTypes = true;
    const kvx::AnchorTarget modern = kvx::TodaysAnchorTarget(text);
    if (older == kvx::AnchorTarget::Picture && modern != kvx::AnchorTarget::Picture) __builtin_trap();
    if (older == kvx::AnchorTarget::PictureIfImage) __builtin_trap();
    return 0;
}
