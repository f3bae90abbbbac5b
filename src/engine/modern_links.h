#pragma once
// The link scan for today's pages: besides <img src> and <a href> it reads the srcset of <img>
// and <source> (the <source> of <picture>, <video> and <audio>), takes the largest candidate of a
// srcset, and never hands on links that name nothing to fetch (data:, javascript:, mailto:, a
// fragment of the page itself). It streams over the job's body buffer like the older scan: the
// bytes not yet consumed stand at the buffer's start, and between reads the buffer holds the last
// seven bytes seen or an unfinished tag. Runs on the job's thread, on the job's buffer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kvx {

using LinkSink = std::function<void(const std::string&)>;

// Hands every link of the complete tags in the buffer to found, in page order. An <img> or
// <source> gives one picture: a lazy-loading attribute's (data-srcset, data-src, data-original,
// data-lazy-src) before its own srcset and src. Anchors to a name without extension go to
// foundIfImage, when given, as pictures only if their reply says so.
void ScanTodaysPageLinks(char* buffer, int32_t& pendingCount, const LinkSink& found,
                         const LinkSink& foundIfImage = {});

// The links of one complete tag, from its '<' up to (not including) its closing '>'.
void TodaysTagLinks(std::string_view tag, const LinkSink& found,
                    const LinkSink& foundIfImage = {});

// What an anchor's target is to today's scan: its path's last name (query and fragment left out)
// ends in a picture extension, or has no extension at all (with ModernPictureTypes, a picture
// if its reply says image/*), or neither.
enum class AnchorTarget { None, Picture, PictureIfImage };
AnchorTarget TodaysAnchorTarget(std::string_view href);

// The URL of the largest candidate of a srcset value: the widest "w" candidate, or without any,
// the densest "x" one (a candidate without a descriptor is 1x); the first of equals. Candidates
// that name nothing to fetch are passed over. Nothing when no candidate is left.
std::optional<std::string> LargestSrcsetCandidate(std::string_view srcset);

// False for links that name nothing to fetch: empty, fragment-only, data:, javascript:, mailto:.
bool IsFetchableLink(std::string_view link);

// Whether an extension (without its dot, any case) is one of the picture types of today: webp,
// avif, svg, heic, jxl, apng.
bool IsTodaysPictureExtension(std::string_view extension);

}  // namespace kvx
