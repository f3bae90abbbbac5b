/*
 * Scripts two loopback servers so that together they serve one gallery page, and returns what a
 * retrieval of it must fetch, store and leave alone. The HTML is written with the placeholder CDN,
 * which becomes the second server's address and port. A local helper then scripts each picture and
 * records its bytes and its target in one step, so that replies and expectations cannot drift
 * apart. The CDN's port is read first and ends up in the page and in a redirect, so it must be
 * final before the call.
 */
#include "support/todays_gallery_page.h"

namespace kvx::test {
namespace {

// Works on its own copy of text and returns it. from must not be empty: an empty string is found
// at every position, so the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// The page's own target is in none of the four target lists; pageTarget alone names it.
TodaysGalleryPage ServeTodaysGalleryPage(HttpTestServer& site, HttpTestServer& cdn) {
    TodaysGalleryPage g;
    g.pageTarget = "/gallery/today1.html";
    const std::string cdnHost = "127.0.0.1:" + std::to_string(cdn.port());
    // The letters CDN are replaced wherever they stand, so the page may use them for the host and
    // nothing else. The largest lake candidate stands in the middle of its srcset, where taking
    // the first or the last one would miss it. Queries are written with &amp;, while the targets
    // scripted below have the plain & that a request carries.
    const std::string page = Replace(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<link rel="preload" as="image" href="/media/lake-960.jpg">
<script src="/assets/lazysizes.min.js" async></script>
</head><body>
<header><a href="/" class="brand">Gallery</a>
  <nav><a href="/about">About</a> <a href="/gallery/page/2">Next</a> <a href="#top">Top</a>
  <a href="tel:+15550100">Call</a> <a href="/gallery/today1.html?sort=new">Newest</a></nav></header>
<main>
<figure><img class="lazyload" src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"
  data-src="/media/sunrise.jpg" alt="Sunrise" width="1600" height="900">
  <noscript><img src="/media/sunrise.jpg" alt="Sunrise"></noscript></figure>
<figure><img class="lazyload" src="/media/lake-lqip.jpg" data-sizes="auto"
  data-srcset="/media/lake-480.jpg 480w,
               /media/lake-1920.jpg 1920w,
               /media/lake-960.jpg 960w" alt="Lake">
  <noscript><img src="/media/lake-1920.jpg" alt="Lake"></noscript></figure>
<figure><img src="http://CDN/img/forest.jpg?w=640&amp;q=80"
  srcset="http://CDN/img/forest.jpg?w=640&amp;q=80 640w, http://CDN/img/forest.jpg?w=2048&amp;q=80 2048w"
  sizes="(max-width: 800px) 100vw, 50vw" alt="Forest"></figure>
<picture>
  <source type="image/avif" data-srcset="//CDN/img/dunes.avif?w=800 800w, //CDN/img/dunes.avif?w=1600 1600w" sizes="100vw">
  <source type="image/webp" srcset="//CDN/img/dunes.webp?w=1600 1600w" sizes="100vw">
  <img src="//CDN/img/dunes.jpg?w=1600" loading="lazy" decoding="async" alt="Dunes">
</picture>
<img class="lazy" data-original="/media/owl.jpg" src="/assets/grey.gif" alt="Owl">
<img src="data:image/svg+xml,%3Csvg%20xmlns='http://www.w3.org/2000/svg'%20viewBox='0%200%203%202'%3E%3C/svg%3E"
  data-lazy-src="/media/fox.webp?ver=2" alt="Fox"><noscript><img src="/media/fox.webp?ver=2" alt="Fox"></noscript>
<p>Two crops of one photo: <a href="http://CDN/img/city.jpg?crop=left">left</a>,
  <a href="http://CDN/img/city.jpg?crop=right">right</a>.
  Full sizes: <a href="http://CDN/image/48213?format=webp">harbour at night</a>,
  <a href="/image/48214?download=1">harbour at dawn</a>, <a href="/photo/991">the pier</a>.</p>
</main>
<footer><a href="/about">About</a></footer>
</body></html>
)",
                                     "CDN", cdnHost);
    site.Script(g.pageTarget, {ScriptedReply::Ok(page, "text/html; charset=utf-8")});

    // The body contains the target, so two pictures stored under each other's names would show.
    // The file name is the map key: a name used twice would overwrite the first entry. The
    // server's address decides which list gets the target, so site and cdn must be two objects.
    // Header lines in extra each end with \r\n.
    auto picture = [&](HttpTestServer& server, const std::string& target, const std::string& file,
                       const std::string& type, const std::string& extra = {}) {
        const std::string bytes = "picture " + target;
        server.Script(target, {ScriptedReply::Ok(bytes, type, extra)});
        g.pictures[file] = bytes;
        (&server == &site ? g.siteOnce : g.cdnOnce).push_back(target);
    };
    picture(site, "/media/sunrise.jpg", "sunrise.jpg", "image/jpeg");
    picture(site, "/media/lake-1920.jpg", "lake-1920.jpg", "image/jpeg");
    // The candidate with the greatest width is expected; the 640 one is among the targets never to
    // be fetched.
    picture(cdn, "/img/forest.jpg?w=2048&q=80", "forest.jpg", "image/jpeg");
    // Each source of the <picture> and its <img> counts as a picture of its own, so all three
    // formats are expected.
    picture(cdn, "/img/dunes.avif?w=1600", "dunes.avif", "image/avif");
    picture(cdn, "/img/dunes.webp?w=1600", "dunes.webp", "image/webp");
    picture(cdn, "/img/dunes.jpg?w=1600", "dunes.jpg", "image/jpeg");
    picture(site, "/media/owl.jpg", "owl.jpg", "image/jpeg");
    // The page names this URL in data-lazy-src and again in <noscript>, but it is to be fetched
    // once.
    picture(site, "/media/fox.webp?ver=2", "fox.webp", "image/webp");
    // The same name twice: the second gets a number.
    picture(cdn, "/img/city.jpg?crop=left", "city.jpg", "image/jpeg");
    // The numbering follows the page: the left crop is linked first and keeps the plain name.
    picture(cdn, "/img/city.jpg?crop=right", "city_01.jpg", "image/jpeg");
    // Names without extension: the reply's type gives one, or Content-Disposition the name.
    picture(cdn, "/image/48213?format=webp", "48213.webp", "image/webp");
    picture(site, "/image/48214?download=1", "harbour.jpg", "image/jpeg",
            "Content-Disposition: attachment; filename=\"harbour.jpg\"\r\n");
    // The redirect costs one request on each server. /photo/991 has no bytes to store, so it is
    // recorded by hand, and the picture helper records /img/991. The stored name gets its
    // extension from image/jpeg, hence 991.jpeg.
    site.Script("/photo/991", {ScriptedReply::Status("HTTP/1.1 302 Found",
                                                      "Location: http://" + cdnHost +
                                                          "/img/991\r\nContent-Length: 0\r\n")});
    g.siteOnce.push_back("/photo/991");
    picture(cdn, "/img/991", "991.jpeg", "image/jpeg");

    // Pages behind anchors without extension: fetched once to learn their type, never stored
    // and never scanned (their own links would be followed otherwise).
    site.Script("/about", {ScriptedReply::Status("HTTP/1.1 301 Moved Permanently",
                                                  "Location: /about/\r\nContent-Length: 0\r\n")});
    // The picture named here is in siteNever, so scanning one of these pages would show as a
    // request for it.
    const std::string aboutPage = "<html><img src=/media/about-team.jpg></html>";
    site.Script("/about/", {ScriptedReply::Ok(aboutPage, "text/html")});
    site.Script("/gallery/page/2", {ScriptedReply::Ok(aboutPage, "text/html")});
    // The page links /about in its header and in its footer; still one request is expected.
    g.siteOnce.insert(g.siteOnce.end(), {"/about", "/about/", "/gallery/page/2"});

    // These get a good reply, so a wrong fetch would succeed and be stored instead of ending in an
    // error. The list also holds plain navigation: the root and the page's own path with another
    // query.
    for (const char* target : {"/media/lake-lqip.jpg", "/media/lake-480.jpg", "/media/lake-960.jpg",
                               "/assets/grey.gif", "/media/about-team.jpg", "/",
                               "/gallery/today1.html?sort=new", "/assets/lazysizes.min.js"}) {
        site.Script(target, {ScriptedReply::Ok(std::string("never ") + target, "image/jpeg")});
        g.siteNever.push_back(target);
    }
    for (const char* target : {"/img/forest.jpg?w=640&q=80", "/img/dunes.avif?w=800"}) {
        cdn.Script(target, {ScriptedReply::Ok(std::string("never ") + target, "image/jpeg")});
        g.cdnNever.push_back(target);
    }
    return g;
}

}  // namespace kvx::test
