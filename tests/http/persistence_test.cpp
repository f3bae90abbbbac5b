// What a request asks and a reply allows about keeping the connection.
#include "http/persistence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvx {
namespace {

TEST(PersistenceTest, RequestAsksToKeep) {
    struct Case {
        std::string request;
        bool keep;
    };
    // HTTP/1.1 keeps the connection by default and 1.0 does not. "close" wins over "keep-alive" in
    // the same field, and a Connection field naming neither, such as "upgrade", means no. Names
    // and values match in any letter case, and a request whose header never ends is not kept.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nHost: h\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nconnection:Keep-Alive\r\n\r\n", true},
        {"GET http://h/ HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: upgrade\r\n\r\n", false},
        // A field after the header's end is body, not header.
        {"GET / HTTP/1.0\r\n\r\nConnection: keep-alive\r\n", false},
        {"GET / HTTP/1.1", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RequestAsksToKeep(c.request), c.keep) << c.request;
}

TEST(PersistenceTest, AskToKeepSetsOrAddsTheField) {
    struct Case {
        std::string before, after;
    };
    // An existing field is rewritten where it stands; otherwise one is added at the header's end.
    // A request line with a full URL is meant for a proxy and gets Proxy-Connection instead. Text
    // without a header stays untouched.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.0\r\nHost: h\r\nConnection: close\r\nCookie: c\r\n\r\n",
         "GET / HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\nCookie: c\r\n\r\n"},
        {"GET / HTTP/1.0\r\nHost: h\r\n\r\n",
         "GET / HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"},
        {"GET http://h/ HTTP/1.0\r\nProxy-Connection: close\r\n\r\n",
         "GET http://h/ HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"},
        {"GET http://h/ HTTP/1.0\r\n\r\n",
         "GET http://h/ HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"},
        {"garbage", "garbage"},
    };
    for (const Case& c : cases) {
        std::string request = c.before;
        AskToKeep(request);
        EXPECT_EQ(request, c.after);
        // The changed request must also satisfy RequestAsksToKeep, so the two functions agree.
        // "garbage" has no header to carry the field and is left out.
        if (c.after != "garbage") {
            EXPECT_TRUE(RequestAsksToKeep(request)) << request;
        }
    }
}

TEST(PersistenceTest, ReplyAllowsKeep) {
    struct Case {
        std::string status;
        std::vector<std::string> fields;
        bool keep;
    };
    // Version parts compare as numbers, so 1.10 counts as later than 1.1 and keeps by default,
    // while 0.9 does not. A status line without a readable HTTP version gives no.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK", {"Content-Length: 5"}, true},
        {"HTTP/1.1 200 OK", {"Connection: close"}, false},
        {"HTTP/1.1 200 OK", {"Connection: Keep-Alive, Close"}, false},
        {"HTTP/1.0 200 OK", {}, false},
        {"HTTP/1.0 200 OK", {"Connection: keep-alive"}, true},
        {"HTTP/1.0 200 OK", {"Proxy-Connection: keep-alive"}, true},
        {"HTTP/2.0 200 OK", {}, true},
        {"HTTP/1.10 200 OK", {}, true},
        {"HTTP/0.9 200 OK", {}, false},
        {"HTTP/x.1 200 OK", {}, false},
        {"ICY 200 OK", {}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        // A new object for each reply, since the status and fields are gathered in it. The status
        // goes in first, as it arrives first, and the fields then adjust the default its version
        // sets.
        ReplyPersistence p;
        NoteReplyStatus(c.status, p);
        for (const std::string& f : c.fields) NoteReplyField(f, p);
        EXPECT_EQ(ReplyAllowsKeep(p), c.keep) << c.status;
    }
}

}  // namespace
}  // namespace kvx
