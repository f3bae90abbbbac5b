#pragma once
// A gallery page written the way today's sites write them, served by two scripted loopback
// servers: the site and a CDN on another port. It has lazy-loading pictures (data-src,
// data-srcset with w descriptors and data-sizes, data-original, data-lazy-src) with data: and
// low-quality placeholders and their <noscript> copies, a srcset with sizes, a <picture> with
// several sources, picture URLs behind queries, two URLs that differ in their query only,
// anchors to names without extension that lead to a picture (one through a redirect) or to a
// page, and the usual navigation. Every placeholder and smaller candidate is served too, so that
// fetching one would show.

#include <map>
#include <string>
#include <vector>

#include "support/http_test_server.h"

namespace kvx::test {

struct TodaysGalleryPage {
    std::string pageTarget;  // on the site, "/gallery/today1.html"
    // Stored file name -> its bytes: every picture of the page, each once.
    std::map<std::string, std::string> pictures;
    // Request targets (site or CDN) fetched exactly once each: the pictures' own URLs.
    std::vector<std::string> siteOnce, cdnOnce;
    // Request targets that are never to be fetched: placeholders, smaller candidates.
    std::vector<std::string> siteNever, cdnNever;
};

// Scripts the page and everything it names on site and cdn.
TodaysGalleryPage ServeTodaysGalleryPage(HttpTestServer& site, HttpTestServer& cdn);

}  // namespace kvx::test
