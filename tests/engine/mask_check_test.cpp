/*
 * Checks which masks CheckMask accepts, which message it gives for the others and which caption
 * goes with each message.
 */
#include "model/mask_check.h"

#include <gtest/gtest.h>

#include <string>

namespace kvx {
namespace {

// A mask that breaks several rules gets the first message in order: empty, blocks everything,
// wrong prefix. A mask with a NUL counts only up to it, so "\0*.jpg" is empty and "*.gif\0*"
// passes as "*.gif". The explicit lengths keep the NUL in the string.
TEST(MaskCheck, RefusesInCheckOrder) {
    struct Case {
        std::string mask;
        int expected;
    };
    const Case cases[] = {
        {"", kMaskEmptyMessage},
        {std::string("\0*.jpg", 6), kMaskEmptyMessage},
        {"*", kMaskBlocksAllMessage},
        {"http://*", kMaskBlocksAllMessage},
        {"HTTP://*/?\\", kMaskBlocksAllMessage},
        {"h*", kMaskBlocksAllMessage},
        {"https://*", kMaskBlocksAllMessage},
        {"http://", kMaskBlocksAllMessage},
        {"img/*", kMaskPrefixMessage},
        {"http:", kMaskPrefixMessage},
        {"ftp://h/*", kMaskPrefixMessage},
        {"*.jpg", 0},
        {"HTTP://h/*.gif", 0},
        {"https://h/*.gif", 0},
        {"http?://h/*", 0},
        {"?ttp://x", 0},
        {std::string("*.gif\0*", 7), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckMask(c.mask), c.expected) << "mask \"" << c.mask << "\"";
    }
}

// Zero, meaning accepted, has no caption; the two refusals of a filled-in mask share one.
TEST(MaskCheck, CaptionFollowsTheRefusal) {
    EXPECT_EQ(MaskCheckCaption(0), 0);
    EXPECT_EQ(MaskCheckCaption(kMaskEmptyMessage), kMaskEmptyCaption);
    EXPECT_EQ(MaskCheckCaption(kMaskPrefixMessage), kMaskRefusedCaption);
    EXPECT_EQ(MaskCheckCaption(kMaskBlocksAllMessage), kMaskRefusedCaption);
}

}  // namespace
}  // namespace kvx
