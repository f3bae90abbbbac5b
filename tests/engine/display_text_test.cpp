#include "engine/display_text.h"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(DisplayTextTest, ControlsAndBrokenUtf8BecomeVisibleEscapes) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found"},
        {"retitle terminal", "OK\x1b]0;owned\x07", "OK\\x1b]0;owned\\x07"},
        {"fake line", "x\r\nThread 1: done", "x\\x0d\\x0aThread 1: done"},
        {"tab and DEL", "a\tb\x7f", "a\\x09b\\x7f"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"raw C1 CSI",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"C1 in UTF-8 form",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"no-break space kept", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"umlaut and emoji kept", "Gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"},
        {"latin-1 byte", "caf\xe9", "caf\\xe9"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"cut sequence at end", "a\xe2\x82", "a\\xe2\\x82"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayText(c.in), c.out) << c.name;
    }
}

TEST(DisplayTextTest, UrlPasswordsAreMasked) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://me:secret@host/a.jpg", "http://me:********@host/a.jpg"},
        {"http://me@host/a.jpg", "http://me@host/a.jpg"},
        {"http://me:@host/", "http://me:@host/"},
        {"http://host:8080/a.jpg", "http://host:8080/a.jpg"},
        // The URL model ends the credentials at the first '@', so a '/' in a password is hidden
        // too.
        {"http://me:pa/ss@host/", "http://me:********@host/"},
        {"Redirected to http://a:b@h/x and http://c:d@i/y",
         "Redirected to http://a:********@h/x and http://c:********@i/y"},
        {"http://host/a.jpg from http://u:p@h/", "http://host/a.jpg from http://u:********@h/"},
        {"me:secret@host/a.jpg", "me:********@host/a.jpg"},
        {"mail me:at@host now", "mail me:at@host now"},
        {"http://", "http://"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaskUrlPassword(c.in), c.out) << c.in;
    }
    EXPECT_EQ(ShownText("http://u:p\x1b@h/\x1b"), "http://u:********@h/\\x1b");
}

}  // namespace
}  // namespace kvx
