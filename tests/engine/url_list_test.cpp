/*
 * Checks how addresses are picked out of a text file and put into the queue. Each test writes its
 * text to a file in a temporary folder and then either scans it, collecting what the callback is
 * given, or loads it and compares the queue with the addresses expected, in order. The project,
 * the masks and the queue are global, so the fixture resets them before each test.
 */
#include "engine/url_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/masks.h"
#include "model/queue.h"
#include "model/project.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

class UrlListTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project{};
        CurrentProject.NoDuplicateUrls = false;
        QueueClear();
        MasksClear();
    }
    void TearDown() override { QueueClear(); }

    // The result is checked with EXPECT_TRUE because the ASSERT macros return without a value and
    // cannot stand in a function that returns one.
    std::vector<ListedUrl> Scan(const std::string& text) {
        test::WriteFileBytes(path, text);
        std::vector<ListedUrl> found;
        EXPECT_TRUE(ScanUrlList(path, [&](const ListedUrl& u) { found.push_back(u); }));
        return found;
    }

    test::TempDir dir;
    // Must stay below dir: members are initialised in the order of declaration, and this one calls
    // dir.
    std::string path = dir.File("urls.txt");
};

// Lines of every length, in a file larger than any read, each cross a read boundary somewhere;
// every address comes out whole and in order.
TEST_F(UrlListTest, EveryLineIsOneAddressWhereverItLies) {
    std::string text;
    std::vector<std::string> expected;
    // The filler has i * 37 % 1000 letters, so neighbouring lines differ widely in length: 0 for i
    // = 0, 37 for i = 1, 36 for i = 28. The number in the path keeps the addresses distinct.
    for (size_t i = 0; text.size() < 300 * 1024; ++i) {
        std::string url = "http://127.0.0.1:25/" + std::to_string(i) + "/" +
                          std::string(i * 37 % 1000, 'a' + static_cast<char>(i % 26)) + ".jpg";
        // An address over the limit would be refused by the load, so it goes neither into the text
        // nor into the expected list.
        if (url.size() > kMaxQueueUrlBytes) continue;
        expected.push_back(url);
        text += url + (i % 3 == 0 ? "\r\n" : "\n");
    }
    text += "https://h/last-line-without-break.png";
    expected.push_back("https://h/last-line-without-break.png");
    test::WriteFileBytes(path, text);
    EXPECT_EQ(LoadUrlsFromFile(path), static_cast<int>(expected.size()));
    EXPECT_EQ(QueueUrls(), expected);
    EXPECT_EQ(QueueCount(), static_cast<int32_t>(expected.size()));
}

// The scheme matches in either case and is kept as written, but needs its colon and both slashes.
// An address inside another is reported as well, after the outer one, and a fragment is cut off at
// the #.
TEST_F(UrlListTest, AddressesOfALine) {
    const struct {
        const char* text;
        std::vector<std::string> urls;
    } cases[] = {
        {"https://[::1]:8443/a.png\n", {"https://[::1]:8443/a.png"}},
        {"<img src=\"http://[2001:db8::7]/b.gif\">", {"http://[2001:db8::7]/b.gif"}},
        // Brackets that hold no IPv6 literal end the address as before.
        {"http://[x]/c.jpg http://h/[d].jpg", {"http://", "http://h/"}},
        {"<a href=\"http://h/2.jpg\">two</a>", {"http://h/2.jpg"}},
        {"HTTP://h/r?u=http://g/p.jpg", {"HTTP://h/r?u=http://g/p.jpg", "http://g/p.jpg"}},
        {"no address, just http: and https:/", {}},
        // A line that is one address keeps the marks that end an address inside text.
        {"http://h/a_(1).jpg\n", {"http://h/a_(1).jpg"}},
        {"  https://h/[d]/it's.jpg#top \r\n", {"https://h/[d]/it's.jpg"}},
        {"<img src=\"http://h/(x).jpg\">", {"http://h/"}},
        {"http://", {"http://"}},
        {"http://h/a.jpg\r\r\nhttp://h/b.jpg\t#http://h/c.jpg",
         {"http://h/a.jpg", "http://h/b.jpg", "http://h/c.jpg"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> urls;
        for (const ListedUrl& u : Scan(c.text)) urls.push_back(u.url);
        EXPECT_EQ(urls, c.urls) << c.text;
    }
}

// An address at the queue's limit is queued; a longer one is refused, named by its line.
TEST_F(UrlListTest, AddressesBeyondTheLimitAreRefusedWithTheirLine) {
    const std::string prefix = "http://h/";
    // The prefix has 9 bytes, so the filler brings the address to exactly the limit, and one more
    // letter takes it over.
    const std::string atLimit = prefix + std::string(kMaxQueueUrlBytes - prefix.size(), 'x');
    const std::string beyond = atLimit + "y";
    test::WriteFileBytes(path, "http://h/1.jpg\n" + beyond + "\r\n" + atLimit + "\n");
    std::vector<ListedUrl> seen;
    EXPECT_EQ(LoadUrlsFromFile(path,
                               [&](const ListedUrl& u) {
                                   // The callback also gets the refused address, hence three
                                   // entries here against a returned count of two.
                                   seen.push_back(u);
                                   return true;
                               }),
              2);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].tooLong);
    EXPECT_EQ(seen[1].line, 2u);
    EXPECT_TRUE(seen[1].tooLong);
    EXPECT_EQ(seen[1].url, beyond);
    EXPECT_EQ(seen[2].line, 3u);
    EXPECT_FALSE(seen[2].tooLong);
    EXPECT_EQ(QueueUrls(), (std::vector<std::string>{"http://h/1.jpg", atLimit}));
    EXPECT_EQ(QueueItemAt(0)->baseUrl, "http://h/index.html");
    QueueForEach([](const QueueItem& item) {
        EXPECT_LE(item.baseUrl.size(), kMaxQueueUrlBytes) << "the base would make it unsavable";
    });
    // A file that cannot be opened gives false, which sets it apart from a file without addresses.
    EXPECT_FALSE(ScanUrlList(dir.File("missing.txt"), [](const ListedUrl&) {}));
}

}  // namespace
}  // namespace kvx
