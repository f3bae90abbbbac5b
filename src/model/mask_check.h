#pragma once
// The checks a new or edited exclusion mask must pass before it joins the list, shared by the
// mask dialog and the command line's --mask so both refuse the same masks with the same words.

#include <string_view>

namespace kvx {

// Interface strings of the refusals (message, caption).
inline constexpr int kMaskEmptyMessage = 204;
inline constexpr int kMaskEmptyCaption = 205;
inline constexpr int kMaskPrefixMessage = 206;
inline constexpr int kMaskRefusedCaption = 207;
inline constexpr int kMaskBlocksAllMessage = 208;

// 0 when the mask may be added; otherwise the interface string of the first failed check:
// empty (204), not starting with "http://" or "https://" unless it leaves the prefix at a '*' or
// '?' (206), nothing but '*', '?', '/' and '\' after the prefix, which blocks every URL (208).
// Text after an embedded NUL is ignored, as the matching ignores it.
int CheckMask(std::string_view mask);

// The caption string that goes with a refusal of CheckMask; 0 for 0.
int MaskCheckCaption(int message);

}  // namespace kvx
