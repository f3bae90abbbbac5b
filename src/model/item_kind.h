#pragma once

#include <cstdint>

namespace kvx {

// What an item is expected to be.
enum class ItemKind : uint8_t { HtmlPage = 0, Picture = 1 };

}  // namespace kvx
