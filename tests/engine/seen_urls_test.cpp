/*
 * Fills a SeenUrlSet with 200,000 URLs and checks that repeats are refused, near misses are not
 * found, memory per URL stays bounded and Clear empties it.
 */
#include "engine/seen_urls.h"

#include <gtest/gtest.h>

#include <string>

namespace kvx {
namespace {

TEST(SeenUrls, EachUrlOnceThroughGrowth) {
    SeenUrlSet set;
    EXPECT_FALSE(set.Contains("http://h/a.jpg"));
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(set.Insert("http://h/p/" + std::to_string(i) + ".jpg")) << i;
    }
    for (int i = 0; i < count; i += 7) {
        EXPECT_FALSE(set.Insert("http://h/p/" + std::to_string(i) + ".jpg")) << i;
        EXPECT_TRUE(set.Contains("http://h/p/" + std::to_string(i) + ".jpg")) << i;
    }
    // Texts that differ only in their length or last byte are different URLs.
    EXPECT_FALSE(set.Contains("http://h/p/1.jp"));
    // The URL has 16 characters; length 17 takes in the zero byte, which must count as part of the
    // text.
    EXPECT_FALSE(set.Contains(std::string("http://h/p/1.jpg\0", 17)));
    EXPECT_TRUE(set.Insert(""));
    EXPECT_FALSE(set.Insert(""));
    // The empty string counts as one more entry.
    EXPECT_EQ(set.Count(), static_cast<size_t>(count) + 1);
    EXPECT_LE(set.Bytes(), set.Count() * 22);
    set.Clear();
    EXPECT_FALSE(set.Contains("http://h/p/1.jpg"));
    EXPECT_EQ(set.Bytes(), 0u);
}

}  // namespace
}  // namespace kvx
