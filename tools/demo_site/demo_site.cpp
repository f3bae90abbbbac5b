/*
 * Answers requests for a small picture gallery without any files behind it. RequestPath() cuts the
 * path out of a request head, Lookup() maps it to a status, type and body, and PageHtml() or
 * DrawPicture() makes the content on the spot. A picture's seed comes from its name, so the same
 * path gives the same bytes on every call, and no state is kept in between. The picture names that
 * PageHtml() writes have to be ones PictureSeed() accepts.
 */
#include "demo_site.h"

#include <zlib.h>

#include <array>
#include <vector>

namespace kvx::demo {
namespace {

// PageHtml() writes the same 64 and 48 into its image tags, so a change here needs one there.
constexpr uint32_t kPictureWidth = 64;
constexpr uint32_t kPictureHeight = 48;

// Most significant byte first, as PNG wants its integers: 64 becomes 00 00 00 40 in hex.
void PutU32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts the data alone, while the checksum covers type and data, which is why the two
// are joined before crc32() runs.
void PutChunk(std::string& out, const char type[4], const std::string& data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    std::string typed(type, 4);
    typed += data;
    out += typed;
    uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    PutU32(out, static_cast<uint32_t>(crc));
}

using Rgb = std::array<uint8_t, 3>;

// A small generator so that every seed draws the same picture on every run.
struct Random {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // An n of 0 gives 0 instead of a division by zero; DrawPicture() gets there when width / 2 is
    // 0, at a width of 1.
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
    Rgb Colour() {
        return {static_cast<uint8_t>(Next()), static_cast<uint8_t>(Next()),
                static_cast<uint8_t>(Next())};
    }
};

// The pictures as image tags and links between the pages, as a gallery has them. The anchors
// name pages, which the program does not follow; it retrieves the pictures of the image tags.
std::string PageHtml(int page) {
    std::string n = std::to_string(page);
    std::string html = "<html><head><title>Demo gallery, page " + n +
                       "</title></head>\n<body>\n<h1>Page " + n + "</h1>\n";
    for (int k = 1; k <= kPicturesPerPage; ++k) {
        std::string name = n + "-" + std::to_string(k) + ".png";
        html += "<img src=\"pics/" + name + "\" width=\"64\" height=\"48\" alt=\"picture " + name +
                "\">\n";
    }
    html += "<p>";
    if (page > 1) html += "<a href=\"page" + std::to_string(page - 1) + ".html\">previous</a> ";
    if (page < kPageCount) html += "<a href=\"page" + std::to_string(page + 1) + ".html\">next</a>";
    html += "</p>\n</body></html>\n";
    return html;
}

// "N-K.png" with N and K in range; the seed of that picture.
std::optional<uint32_t> PictureSeed(std::string_view name) {
    // The length test comes first, as the indexing relies on it. One character each for N and K
    // means that page and picture counts must stay below 10; a character that is no digit falls
    // outside the range.
    if (name.size() != 7 || name[1] != '-' || name.substr(3) != ".png") return std::nullopt;
    int page = name[0] - '0';
    int k = name[2] - '0';
    if (page < 1 || page > kPageCount || k < 1 || k > kPicturesPerPage) return std::nullopt;
    // 2-3.png gives 23; with K below 10 no two pictures share a seed.
    return static_cast<uint32_t>(page * 10 + k);
}

}  // namespace

std::optional<std::string> RequestPath(std::string_view head) {
    std::string_view line = head.substr(0, head.find_first_of("\r\n"));
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return std::nullopt;
    std::string_view method = line.substr(0, sp1);
    if (method != "GET" && method != "HEAD") return std::nullopt;
    size_t sp2 = line.find(' ', sp1 + 1);
    std::string_view target = line.substr(
        sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
    if (target.starts_with("http://")) {
        size_t slash = target.find('/', 7);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (!target.starts_with("/")) return std::nullopt;
    target = target.substr(0, target.find_first_of("?#"));
    return std::string(target);
}

Resource Lookup(const std::string& path) {
    Resource r;
    if (path == "/" || path == "/gallery/" || path == "/gallery/index.html") {
        r.status = 200;
        r.body = "<html><body><h1>Demo gallery</h1>\n";
        for (int page = 1; page <= kPageCount; ++page) {
            r.body += "<p>page" + std::to_string(page) + ".html</p>\n";
        }
        r.body += "</body></html>\n";
        return r;
    }
    const std::string_view gallery = "/gallery/";
    std::string_view rest(path);
    if (!rest.starts_with(gallery)) return r;
    rest.remove_prefix(gallery.size());
    // 4 for "page", 1 for the digit and 5 for ".html" make 10; page12.html has 11 and is not
    // found.
    if (rest.size() == 10 && rest.starts_with("page") && rest.substr(5) == ".html") {
        int page = rest[4] - '0';
        if (page >= 1 && page <= kPageCount) {
            r.status = 200;
            r.body = PageHtml(page);
        }
        return r;
    }
    if (rest.starts_with("pics/")) {
        rest.remove_prefix(5);
        if (auto seed = PictureSeed(rest)) {
            r.status = 200;
            r.contentType = "image/png";
            r.body = DrawPicture(*seed, kPictureWidth, kPictureHeight);
        }
    }
    return r;
}

std::string DrawPicture(uint32_t seed, uint32_t width, uint32_t height) {
    // Each draw moves the generator on, so adding or reordering one changes what is drawn after
    // it.
    Random random{seed * 2654435761u + 1};
    std::vector<Rgb> pixels(static_cast<size_t>(width) * height, random.Colour());
    // Clips, because a shape starts anywhere in the picture and can run past the right or lower
    // edge.
    auto put = [&](uint32_t x, uint32_t y, Rgb c) {
        if (x < width && y < height) pixels[static_cast<size_t>(y) * width + x] = c;
    };
    // Two rectangles and a disc, placed and coloured by the seed.
    for (int shape = 0; shape < 3; ++shape) {
        Rgb colour = random.Colour();
        uint32_t x0 = random.Below(width), y0 = random.Below(height);
        uint32_t w = 1 + random.Below(width / 2), h = 1 + random.Below(height / 2);
        for (uint32_t y = y0; y < y0 + h; ++y) {
            for (uint32_t x = x0; x < x0 + w; ++x) {
                if (shape == 2) {
                    // An ellipse inside the box.
                    int64_t dx = 2 * int64_t(x - x0) - int64_t(w),
                            dy = 2 * int64_t(y - y0) - int64_t(h);
                    // Coordinates are doubled so that the centre of a box with an odd side stays a
                    // whole number. The condition is (dx/w)^2 + (dy/h)^2 > 1 multiplied out, which
                    // avoids division.
                    if (dx * dx * int64_t(h) * h + dy * dy * int64_t(w) * w >
                        int64_t(w) * w * int64_t(h) * h) {
                        continue;
                    }
                }
                put(x, y, colour);
            }
        }
    }

    std::string raw;
    // One filter byte leads each row: 64 x 48 pixels take (64 * 3 + 1) * 48 = 9264 bytes.
    raw.reserve((static_cast<size_t>(width) * 3 + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        for (uint32_t x = 0; x < width; ++x) {
            for (uint8_t c : pixels[static_cast<size_t>(y) * width + x])
                raw += static_cast<char>(c);
        }
    }
    // Room for the worst case; compress2() then sets packedSize to the bytes it used, and the
    // string is cut to that.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    packed.resize(packedSize);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutU32(header, width);
    PutU32(header, height);
    // The explicit 5 keeps the zero bytes; taken as a plain C string, it would end after two.
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

}  // namespace kvx::demo
