#pragma once
// The pieces of the demo gallery that need no sockets: what a request asks for, the pages and
// the pictures, drawn and encoded as PNG here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvx::demo {

inline constexpr int kPageCount = 5;
inline constexpr int kPicturesPerPage = 3;

// The path of a request head's first line ("GET /path HTTP/1.0"), without query or fragment;
// an absolute URL (a request through a proxy) gives its path. Nothing for anything that is not
// a GET or HEAD request line.
std::optional<std::string> RequestPath(std::string_view head);

struct Resource {
    int status = 404;
    std::string contentType = "text/html";
    std::string body;
};

// What the gallery serves at path.
Resource Lookup(const std::string& path);

// A width x height RGB picture with a few shapes, different for every seed, as PNG bytes.
std::string DrawPicture(uint32_t seed, uint32_t width, uint32_t height);

}  // namespace kvx::demo
