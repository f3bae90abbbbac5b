/*
 * Checks the table of numbered interface texts: built-in texts, replacement, reset, and reading
 * from several threads during a switch. UiText returns a reference that callers may keep, so a
 * replaced text has to stay alive after a reset or a later replacement. The table is shared by the
 * whole process, and the fixture releases it after each test.
 */
#include "texts/ui_strings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kvx {
namespace {

using namespace std::string_literals;

class UiStrings : public ::testing::Test {
protected:
    void TearDown() override { ReleaseUiStringsAtExit(); }
};

TEST_F(UiStrings, BuiltinSpotChecks) {
    struct Case {
        int slot;
        std::string text;
    };
    const Case cases[] = {
        {0, "Press to start retrieving files"},
        {26, "Exit Korvexambler"},
        {31, "Terminate \"clogged\" threads after this timeout period"},
        {110,
         "There already is an item with exactly the same URL and BaseURL in the queue.\r\nTo "
         "allow identic items to be placed into queue, clear the corresponding flag in Project "
         "Configuartion->General."},
        {162, "Korvexambler Projects (*.kvx)\0*.kvx\0All files (*.*)\0*.*\0\0"s},
        {250,
         "Hint: if URL contains reference to host (i.e. "
         "http://www.example.com/pictures/photo001.jpg), you may leave Base URL field blank."},
        {316, "Value of the counter exceeded the number of positions in the template."},
        {346, "Test results for URL, Counter and Template settings"},
        {385, "%{1} build %{2}, %{3}\r\nRevision: %{5}\r\nConcept, programming and design: %{4}"},
        {399, "Press to edit the selected filter"},
        {400, ""},
        {412, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuiltinUiText(c.slot), c.text) << "slot " << c.slot;
        // Nothing has been replaced yet, so the current text must equal the built-in one.
        EXPECT_EQ(UiText(c.slot), c.text) << "slot " << c.slot;
    }
    // 29 + 5 + 15 + 3 characters plus five NULs. The count would drop if the text were built from
    // a plain literal that ends at its first NUL.
    EXPECT_EQ(BuiltinUiText(162).size(), 57u);
    EXPECT_FALSE(BuiltinUiText(29).empty());
}

TEST_F(UiStrings, EveryUsedSlotHasText) {
    // Slots from 400 on may be empty, so the loop stops there.
    for (int i = 0; i < 400; ++i) EXPECT_FALSE(BuiltinUiText(i).empty()) << "slot " << i;
}

TEST_F(UiStrings, SlotsOutsideTheTableAreEmptyAndIgnored) {
    // Slot 412 is the last one, so 413 is the first number past the end.
    for (int slot : {-1, 413, 100000}) {
        ReplaceUiText(slot, "x");
        EXPECT_EQ(UiText(slot), "") << slot;
        EXPECT_EQ(BuiltinUiText(slot), "") << slot;
    }
}

TEST_F(UiStrings, ReplacedTextOutlivesResetAndLaterReplacement) {
    ReplaceUiText(26, "Beenden");
    // Taken before the reset, as another thread might do in the middle of a language switch.
    const std::string& held = UiText(26);
    ResetUiStrings();
    EXPECT_EQ(UiText(26), "Exit Korvexambler");
    ReplaceUiText(26, "Konec");
    EXPECT_EQ(UiText(26), "Konec");
    EXPECT_EQ(held, "Beenden");  // still alive for a thread that took it earlier
    ReplaceUiText(26, "Beenden");
    // Compares addresses: an equal text must be the very same object.
    EXPECT_EQ(&UiText(26), &held) << "the same text is reused instead of piling up";
}

// Readers keep reading (and holding references) while the language switches back and forth;
// run under ThreadSanitizer this shows the table is free of data races.
TEST_F(UiStrings, ReadersWhileLanguageSwitches) {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // `r` is captured by value because the loop changes it; the rest are references to objects
        // that outlive the joined threads.
        readers.emplace_back([&, r] {
            while (!stop.load()) {
                // Different starts with a step of 7 make the readers meet the writer at different
                // slots.
                for (int i = r; i < kUiStringCount; i += 7) {
                    const std::string& t = UiText(i);
                    const std::string copy = t;  // touches every byte
                    // A reader may see the old or the new text, but not an empty one, even between
                    // reset and replacement.
                    if (i < 400 && copy.empty()) ADD_FAILURE() << "slot " << i << " empty";
                    reads.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    // Switch only once the readers run: on a loaded machine they may start after 200 rounds.
    while (reads.load() == 0) std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
        ResetUiStrings();
        // Only five texts per slot occur over the 200 rounds, so earlier ones come back while
        // readers may hold them.
        for (int i = 0; i < kUiStringCount; i += 3)
            ReplaceUiText(i, "Text " + std::to_string(i) + " round " + std::to_string(round % 5));
    }
    // Must come before the joins, or the readers would loop forever.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_GT(reads.load(), 0);
    ResetUiStrings();
    for (int i = 0; i < kUiStringCount; ++i) EXPECT_EQ(UiText(i), BuiltinUiText(i)) << i;
}

}  // namespace
}  // namespace kvx
