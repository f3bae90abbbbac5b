/*
 * Checks how a site URL with a substitute character and a running counter becomes a series of
 * URLs, from reading the counter fields, through padding by a template, to stepping, stopping and
 * the preview report. Nearly everything works on the global CurrentProject, which tests fill in
 * directly before calling the functions. The counter is a signed 32-bit value that is shown and
 * inserted as unsigned, and many expected numbers follow from that. NextCounterUrl looks at the
 * next URL without moving the counter, while TakeNextCounterUrl also advances it. Dialogs and
 * front end calls are caught by recorder objects, which have to exist before the call under test.
 */
#include "model/counter_urls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/abort_reason.h"
#include "model/project.h"
#include "support/scripted_dialogs.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Project and abort reason are globals that outlive a test, so both are reset on entry. SetUp runs
// once per test and not once per table row; loops that need a fresh project for each row reset it
// themselves.
class CounterUrls : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project{};
        ClearAbortReason();
    }
    void TearDown() override { CurrentProject = Project{}; }

    static std::string Next() {
        std::string url, base;
        ItemKind kind;
        // As the engine does with the reason the series ends for.
        int endReason = 0;
        if (NextCounterUrl(url, base, kind, endReason)) return url;
        if (endReason != 0) SetAbortReason(endReason);
        return "<none>";
    }

    // The next n URLs as the dispatcher takes them, ending where the series ends.
    static std::vector<std::string> Take(int n) {
        std::vector<std::string> urls;
        for (int i = 0; i < n; ++i) {
            std::string url, base;
            ItemKind kind;
            // Declared inside the if, the reason is fresh for each turn and still visible in the
            // body, so one from an earlier turn cannot be recorded by mistake.
            if (int endReason = 0; !TakeNextCounterUrl(url, base, kind, endReason)) {
                if (endReason != 0) SetAbortReason(endReason);
                break;
            }
            urls.push_back(url);
        }
        return urls;
    }
};

// Decimal text is clamped, then stored as a 32-bit pattern: 99999999999 becomes 4294967295, which
// is -1 when signed. Hex text wraps instead. Without a readable number, decimal gives 0 while hex
// keeps the previous value, so "abc" gives 0 and "zz" gives 5. In "0x" and "0xg" the leading zero
// already counts as a number, so they give 0. Empty text is 0 in both bases.
TEST_F(CounterUrls, CounterFieldRules) {
    struct Case {
        const char* text;
        bool hex;
        int32_t previous;
        int32_t expected;
    };
    const Case cases[] = {
        {"", false, 5, 0},
        {"8", false, 5, 8},
        {"  -12", false, 5, -12},
        {"+7", false, 5, 7},
        {"12abc", false, 5, 12},
        {"abc", false, 5, 0},
        {"-", false, 5, 0},
        // The unsigned text that the field shows reads back to the same counter.
        {"4294967295", false, 5, -1},
        {"2147483648", false, 5, kMin},
        {"99999999999", false, 5, -1},
        {"-2147483648", false, 5, kMin},
        {"-99999999999", false, 5, kMin},
        {"", true, 5, 0},
        {"ff", true, 5, 255},
        {"0xFF", true, 5, 255},
        {" +A", true, 5, 10},
        {"-1", true, 5, -1},
        {"-0x1a", true, 5, -26},
        {"ffffffff", true, 5, -1},
        {"80000000", true, 5, kMin},
        {"123456789", true, 5, 0x23456789},  // wraps modulo 2^32
        {"12g4", true, 5, 0x12},
        {"0xg", true, 5, 0},
        {"zz", true, 5, 5},
        {"-", true, 5, 5},
        {"0x", true, 5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadCounterField(c.text, c.hex, c.previous), c.expected)
            << "text \"" << c.text << "\" hex " << c.hex;
    }
}

// The limit falls between the first two checks: 198 blanks and a digit are 199 characters and read
// as 5, but one more blank pushes the digit to place 200, where it is cut off. The field then
// holds blanks alone, so decimal gives 0 and hex keeps the previous 1.
TEST_F(CounterUrls, FieldIsReadWithUpTo199Characters) {
    std::string padded(198, ' ');
    EXPECT_EQ(ReadCounterField(padded + "5", false, 1), 5);
    EXPECT_EQ(ReadCounterField(padded + " 5", false, 1), 0);
    EXPECT_EQ(ReadCounterField(padded + " 5", true, 1), 1);
    EXPECT_EQ(ReadCounterField(std::string(400, '9'), false, 0), -1);  // clamped, no overflow
    // The 199 digits that are read wrap modulo 2^32, which leaves the last eight: ffffffff, or -1.
    EXPECT_EQ(ReadCounterField(std::string(400, 'f'), true, 0), -1);
}

// Unlike the counter, the increment is shown and read with its sign, so decimal text is clamped to
// the signed range: 3000000000 becomes kMax and not a negative pattern. In hex each leading minus
// flips the sign, which makes "--1a" 26 again. Empty text differs by base, 0 in decimal and 1 in
// hex, and CommitIncrementField warns or stays silent accordingly.
TEST_F(CounterUrls, IncrementFieldRules) {
    struct Case {
        const char* text;
        bool hex;
        int32_t previous;
        int32_t expected;
    };
    const Case cases[] = {
        {"", false, 5, 0},  // empty: 1 first, then read as decimal
        {"3", false, 5, 3},
        {"-54", false, 5, -54},
        {"x", false, 5, 0},
        {"3000000000", false, 5, kMax},
        {"-3000000000", false, 5, kMin},
        {"", true, 5, 1},
        {"1a", true, 5, 26},
        {"-1a", true, 5, -26},
        {"--1a", true, 5, 26},
        {"-80000000", true, 5, kMin},
        {"-", true, 5, 5},
        {"zz", true, 5, 5},
        {"0", true, 5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadIncrementField(c.text, c.hex, c.previous), c.expected)
            << "text \"" << c.text << "\" hex " << c.hex;
    }
}

// Empty text switches the stop value off; decimal also clears the number, while hex leaves it.
// Text that is not empty switches it on, even when it cannot be read.
TEST_F(CounterUrls, StopValueField) {
    bool use = true;
    int32_t stop = 7;
    ReadStopValueField("", false, use, stop);
    EXPECT_FALSE(use);
    EXPECT_EQ(stop, 0);

    use = true;
    stop = 7;
    ReadStopValueField("", true, use, stop);
    EXPECT_FALSE(use);
    EXPECT_EQ(stop, 7);

    // Carries on from the state above, with use false and stop 7, so the call itself must have
    // turned use on while the unreadable "zz" left the number alone.
    ReadStopValueField("zz", true, use, stop);
    EXPECT_TRUE(use);
    EXPECT_EQ(stop, 7);

    ReadStopValueField("4294967290", false, use, stop);
    EXPECT_TRUE(use);
    // The field shares the counter's unsigned view: 4294967290 is 2^32 - 6.
    EXPECT_EQ(stop, -6);
}

// Writing a value into its field and reading it back must give the same value, at both ends of the
// range and in both bases. The two notations differ for negatives: -26 in hex is ffffffe6 as a
// counter, that is 2^32 - 26, but -1a as an increment. The stop value uses the counter's form, or
// empty text when it is off.
TEST_F(CounterUrls, FieldTextsReadBackToTheirValue) {
    struct Case {
        int32_t value;
        bool hex;
        const char* counter;
        const char* increment;
    };
    const Case cases[] = {
        {0, false, "0", "0"},
        {-1, false, "4294967295", "-1"},
        {kMin, false, "2147483648", "-2147483648"},
        {kMax, false, "2147483647", "2147483647"},
        {255, true, "ff", "ff"},
        {-26, true, "ffffffe6", "-1a"},
        {kMin, true, "80000000", "-80000000"},
        {kMax, true, "7fffffff", "7fffffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " hex " << c.hex);
        EXPECT_EQ(CounterText(c.value, c.hex), c.counter);
        EXPECT_EQ(IncrementFieldText(c.value, c.hex), c.increment);
        // 12345 is the previous value and appears in no row, so a reader that fell back on it
        // instead of reading the text would be noticed.
        EXPECT_EQ(ReadCounterField(CounterText(c.value, c.hex), c.hex, 12345), c.value);
        EXPECT_EQ(ReadIncrementField(IncrementFieldText(c.value, c.hex), c.hex, 12345), c.value);
        EXPECT_EQ(StopValueFieldText(true, c.value, c.hex), c.counter);
        EXPECT_EQ(StopValueFieldText(false, c.value, c.hex), "");
    }
}

// A step of zero would produce the same URL again and again, so it is replaced by 1 with a
// warning. The warning depends on what ReadIncrementField returns: empty decimal text reads as 0
// and warns, while empty hex text reads as 1 and does not. The return value is false when the box
// was shown, although the project then holds a usable step.
TEST_F(CounterUrls, ZeroIncrementWarnsAndBecomesOne) {
    struct Case {
        const char* text;
        bool hex;
        int32_t expected;
        bool warned;
    };
    const Case cases[] = {
        {"0", false, 1, true},    {"", false, 1, true}, {"junk", false, 1, true},
        {"0", true, 1, true},     {"", true, 1, false}, {"-1a", true, -26, false},
        {"-3", false, -3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" hex " << c.hex);
        // Created anew for each row, so the number of boxes counted below belongs to that row
        // alone.
        test::ScriptedDialogs dialogs;
        CurrentProject.HexCounter = c.hex;
        // Neither the 0 that triggers the warning nor the 1 that replaces it, so an expected 1 has
        // to come from the call.
        CurrentProject.Increment = 9;
        EXPECT_EQ(CommitIncrementField(c.text), !c.warned);
        EXPECT_EQ(CurrentProject.Increment, c.expected);
        ASSERT_EQ(dialogs.boxes.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            const test::ShownBox& box = dialogs.boxes[0];
            EXPECT_EQ(box.text, UiText(123));
            EXPECT_EQ(box.caption, "Increment is zero or invalid.");
            EXPECT_EQ(box.icon, BoxIcon::Warning);
            EXPECT_EQ(box.buttons, BoxButtons::Ok);
        }
    }
}

// Digits fill the positions from the right and unused positions become '0': "123" in "@@-@@" gives
// 01-23. Too many digits fail and leave the digits as they were. A template without positions is
// no failure: it is ignored and the digits pass through, which also happens when the template uses
// another character than the substitute.
TEST_F(CounterUrls, TemplateCases) {
    struct Case {
        const char* templateText;
        char sub;
        const char* digits;
        bool ok;
        const char* expected;
    };
    const Case cases[] = {
        {"@@-@@", '@', "7", true, "00-07"},
        {"@@-@@", '@', "123", true, "01-23"},
        {"@@-@@", '@', "1234", true, "12-34"},
        {"@@-@@", '@', "12345", false, "12345"},
        {"@@-@@", '@', "fff", true, "0f-ff"},
        {"", '@', "12345", true, "12345"},
        {"no positions", '@', "12345", true, "12345"},
        {"x#y#", '#', "5", true, "x0y5"},
        {"@@", '#', "5", true, "5"},
    };
    for (const Case& c : cases) {
        std::string digits = c.digits;
        EXPECT_EQ(ApplyTemplate(digits, c.templateText, c.sub), c.ok)
            << "template \"" << c.templateText << "\" digits " << c.digits;
        EXPECT_EQ(digits, c.expected)
            << "template \"" << c.templateText << "\" digits " << c.digits;
    }
}

TEST_F(CounterUrls, LongTemplatesUpToTheFieldLimit) {
    // Far beyond the 100 bytes a fixed buffer would hold.
    std::string full(kMaxTemplateLength, '@');
    std::string digits = "42";
    ASSERT_TRUE(ApplyTemplate(digits, full, '@'));
    EXPECT_EQ(digits, std::string(kMaxTemplateLength - 2, '0') + "42");

    // Beyond the limit the extra characters are not part of the template.
    std::string over = std::string(kMaxTemplateLength, '-') + "@@@";
    // The three '@' lie behind the limit and are not counted, so this is a template without
    // positions and ApplyTemplate leaves "42" as it is.
    EXPECT_EQ(TemplatePositions(over, '@'), 0u);
    digits = "42";
    ASSERT_TRUE(ApplyTemplate(digits, over, '@'));
    EXPECT_EQ(digits, "42");
    digits = "1";
    // Relies on kMaxTemplateLength being no more than 300. With a higher limit the result would
    // have 300 characters and the size check would fail.
    ASSERT_TRUE(ApplyTemplate(digits, std::string(300, '@'), '@'));
    EXPECT_EQ(digits.size(), kMaxTemplateLength);
}

// One call fills in URL, base and kind together. The number goes into each place of the substitute
// character, the base is the project's Referer, and the kind follows SiteUrlIsPicture. The counter
// still reads 8 afterwards, since looking does not advance it.
TEST_F(CounterUrls, NextUrlFillsEveryPlaceAndKeepsTheCounter) {
    Project& p = CurrentProject;
    p.SiteUrl = "http://host/a@/p@.jpg";
    p.Counter = 8;
    p.Referer = "http://host/index.html";
    p.SiteUrlIsPicture = true;
    std::string url, base;
    // Starts as the opposite of what is expected, so the Picture found below must have been set by
    // the call.
    ItemKind kind = ItemKind::HtmlPage;
    int endReason = 0;
    ASSERT_TRUE(NextCounterUrl(url, base, kind, endReason));
    EXPECT_EQ(url, "http://host/a8/p8.jpg");
    EXPECT_EQ(base, "http://host/index.html");
    EXPECT_EQ(kind, ItemKind::Picture);
    EXPECT_EQ(p.Counter, 8);

    p.SiteUrlIsPicture = false;
    ASSERT_TRUE(NextCounterUrl(url, base, kind, endReason));
    EXPECT_EQ(kind, ItemKind::HtmlPage);

    // Without a substitute character there is still a URL, the same one whatever the counter says.
    p.SiteUrl = "http://host/fixed.jpg";
    EXPECT_EQ(Next(), "http://host/fixed.jpg");
    p.SiteUrl = "host/p@.jpg";  // rebuilt into its full form
    EXPECT_EQ(Next(), "http://host/p8.jpg");
}

// The stop value is tested before a URL is made, so it is excluded: from 1 to a stop value of 4,
// p1 to p3 appear and the counter rests at 4. A counter that already equals it yields nothing and
// records reason 97.
TEST_F(CounterUrls, SeriesEndsAtTheStopValueWithoutGeneratingIt) {
    Project& p = CurrentProject;
    p.SiteUrl = "http://host/p@.jpg";
    p.Counter = 3;
    p.UseStopValue = true;
    p.StopValue = 3;
    EXPECT_EQ(Next(), "<none>");
    EXPECT_EQ(AbortReason(), 97);
    EXPECT_EQ(p.Counter, 3);

    p.Counter = 1;
    p.StopValue = 4;
    p.Increment = 1;
    EXPECT_EQ(Take(10), (std::vector<std::string>{"http://host/p1.jpg", "http://host/p2.jpg",
                                                  "http://host/p3.jpg"}));
    EXPECT_EQ(p.Counter, 4);

    // Stepping over the stop value: the series goes on.
    p.Counter = 1;
    p.Increment = 2;
    // The test is for equality, not for having passed the value: in steps of 2 the counter goes 1,
    // 3, 5, 7 and never equals 4. Four takes leave it at 1 + 4 * 2 = 9.
    EXPECT_EQ(Take(4).size(), 4u);
    EXPECT_EQ(p.Counter, 9);
}

// 100 has three digits for two positions, which ends the series with its own reason and not with a
// truncated number. The counter stays at 100 because the failing take does not advance it.
TEST_F(CounterUrls, SeriesEndsWhenTheTemplateOverflows) {
    Project& p = CurrentProject;
    p.SiteUrl = "http://host/p@.jpg";
    p.Template = "@@";
    p.Counter = 98;
    EXPECT_EQ(Take(10), (std::vector<std::string>{"http://host/p98.jpg", "http://host/p99.jpg"}));
    EXPECT_EQ(AbortReason(), 316);
    EXPECT_EQ(p.Counter, 100);
}

// Below zero the series continues with the unsigned reading of the same bits: after 0 comes -1,
// inserted as 4294967295. Upwards, kMax + 1 becomes kMin, inserted as 2147483648.
TEST_F(CounterUrls, CountsDownAndWrapsAsUnsigned32Bit) {
    test::RecordingFrontEnd frontEnd;
    Project& p = CurrentProject;
    p.SiteUrl = "http://host/p@.jpg";
    p.Counter = 1;
    p.Increment = -1;
    EXPECT_EQ(Take(3), (std::vector<std::string>{"http://host/p1.jpg", "http://host/p0.jpg",
                                                 "http://host/p4294967295.jpg"}));
    EXPECT_EQ(p.Counter, -2);
    // One counter display per URL taken. It is read here, before the further takes below add to
    // the count.
    EXPECT_EQ(frontEnd.Get().counterShows, 3);

    p.Counter = kMax;
    p.Increment = 1;
    EXPECT_EQ(Take(2), (std::vector<std::string>{"http://host/p2147483647.jpg",
                                                 "http://host/p2147483648.jpg"}));
    EXPECT_EQ(p.Counter, kMin + 1);

    p.HexCounter = true;
    p.Counter = -1;
    // Adds 0x80000000: ffffffff plus that is 17fffffff, and the low 32 bits are 7fffffff.
    p.Increment = kMin;
    EXPECT_EQ(Take(2),
              (std::vector<std::string>{"http://host/pffffffff.jpg", "http://host/p7fffffff.jpg"}));
    // Plain signed addition would overflow here, which C++ leaves undefined, so AddIncrement has
    // to wrap by design.
    EXPECT_EQ(AddIncrement(kMin, -1), kMax);
}

// The last digit gives way to the substitute character, not the first, so host2 keeps its 2 and
// pic12 becomes pic1#. Without a digit the character is appended. The call that repairs the URL
// still returns false, so the caller knows that something changed and the front end is refreshed
// once. An empty URL passes without a box, as there is nothing to insert into.
TEST_F(CounterUrls, SubstituteCharInsertedAfterTheWarning) {
    struct Case {
        const char* url;
        char sub;
        bool ok;
        const char* after;
    };
    const Case cases[] = {
        {"http://host/pic7.jpg", '@', false, "http://host/pic@.jpg"},
        {"http://host2/pic12.jpg", '#', false, "http://host2/pic1#.jpg"},
        {"http://host/pic.jpg", '@', false, "http://host/pic.jpg@"},
        {"http://host/pic@.jpg", '@', true, "http://host/pic@.jpg"},
        {"", '@', true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        test::ScriptedDialogs dialogs;
        test::RecordingFrontEnd frontEnd;
        CurrentProject.SiteUrl = c.url;
        CurrentProject.SubstituteChar = c.sub;
        EXPECT_EQ(EnsureSubstituteChar(), c.ok);
        EXPECT_EQ(CurrentProject.SiteUrl, c.after);
        EXPECT_EQ(frontEnd.Get().refreshes, c.ok ? 0 : 1);
        ASSERT_EQ(dialogs.boxes.size(), c.ok ? 0u : 1u);
        if (!c.ok) {
            const test::ShownBox& box = dialogs.boxes[0];
            std::string expected = "The URL you specified contains no substitute sign (\"";
            expected += c.sub;
            expected += "\") for counter.\r\nIt will now be inserted";
            // Searching backwards from position 0 can match at the start alone, so this is a
            // prefix test that leaves the rest of the box text open.
            EXPECT_EQ(box.text.rfind(expected, 0), 0u) << box.text;
            EXPECT_EQ(box.caption, "No counter substitute sign!");
            EXPECT_EQ(box.icon, BoxIcon::Warning);
            EXPECT_EQ(box.buttons, BoxButtons::Ok);
        }
    }
}

// The text comes from a replaceable string table, so it must be treated as plain text with one
// place to fill. The first %c takes the character and %% becomes a percent sign, while %s, %n and
// the second %c are copied. Passed to printf as a format, they would call for arguments that
// nobody supplies.
TEST_F(CounterUrls, SubstituteBoxNeverFormatsTheTranslatedText) {
    test::ScriptedDialogs dialogs;
    ReplaceUiText(121, "%s %n %c %c 100%%");
    CurrentProject.SiteUrl = "http://host/p.jpg";
    EnsureSubstituteChar();
    // Restored before the checks, because a failing ASSERT leaves the test at once and the
    // replaced text would stay for the tests that follow.
    ResetUiStrings();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "%s %n @ %c 100%");
}

// The folder name comes from the host without its port, made fit for a file name, so "a|b" gives
// a_b. Without a site URL it is the last part of the target folder. An empty host and ".." both
// give Untitled; taken literally, ".." would mean the parent folder. Substitute characters become
// underscores in the plain URL, which also keeps a '@' from being read as the end of a user name.
TEST_F(CounterUrls, NamesDerivedFromTheSiteUrl) {
    struct Case {
        const char* site;
        const char* targetFolder;
        const char* plain;
        const char* folderName;
        const char* referer;  // nullptr: not checked (Start never asks without a site URL)
    };
    const Case cases[] = {
        {"http://h/gallery/pic@@.jpg", "", "http://h/gallery/pic__.jpg", "h",
         "http://h/gallery/index.html"},
        {"www.example.com:8080/x/@.jpg", "", "http://www.example.com:8080/x/_.jpg",
         "www.example.com", "http://www.example.com:8080/x/index.html"},
        {"", "/srv/pics/cats", "", "cats", nullptr},
        {"", "cats", "", "cats", nullptr},
        {"", "", "", "Untitled", nullptr},
        {"http:///p@.jpg", "", "http:///p_.jpg", "Untitled", "http:///index.html"},
        {"http://../p@.jpg", "", "http://../p_.jpg", "Untitled", "http://../index.html"},
        {"http://a|b/p@.jpg", "", "http://a|b/p_.jpg", "a_b", "http://a|b/index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        CurrentProject.SiteUrl = c.site;
        CurrentProject.TargetFolder = c.targetFolder;
        EXPECT_EQ(PlainSiteUrl(), c.plain);
        EXPECT_EQ(MakeTargetFolderName(), c.folderName);
        if (c.referer) {
            EXPECT_EQ(MakeDefaultReferer(), c.referer);
        }
    }
}

// Fixes the whole text, line ends included, for a project without problems. The ten URLs run from
// 8 to 17, and the counter must still be 8 afterwards because the report is a preview.
TEST_F(CounterUrls, ReportOfTheExampleProject) {
    CurrentProject.SiteUrl = "http://host/p@.jpg";
    CurrentProject.Counter = 8;
    TestReport report = BuildTestReport();
    std::string expected =
        "Site URL: http://host/p@.jpg\r\nCounter: 8 (decimal)\r\nTemplate: not entered\r\n"
        "\r\nWarnings and errors:\r\nNone.\r\n\r\nNext 10 URLs that will be generated:\r\n";
    for (int i = 8; i < 18; ++i) expected += "http://host/p" + std::to_string(i) + ".jpg\r\n";
    EXPECT_EQ(report.text, expected);
    EXPECT_EQ(report.icon, BoxIcon::Information);
    EXPECT_EQ(CurrentProject.Counter, 8);
}

// The icon shows the gravest finding: an error outranks a warning, as in "no substitute", where
// both appear. An error also suppresses the list of next URLs, while a warning keeps its heading.
// Auto stop is YES when the counter can outgrow the template: nine decimal positions can overflow,
// but ten hold 4294967295 and eight hex digits hold ffffffff, so those report NO.
TEST_F(CounterUrls, ReportWarningsErrorsAndIcon) {
    struct Case {
        const char* name;
        const char* site;
        const char* templateText;
        int32_t counter;
        bool hex;
        BoxIcon icon;
        // Pieces are searched for separately, so their order in the report is not checked unless
        // one piece spans several lines. The lacks column holds what must not appear.
        std::vector<std::string> contains;
        std::vector<std::string> lacks;
    };
    const std::string kNoPositions =
        "WARNING: Template contains no insert positions and thus will be ignored!\r\n";
    const std::string kNoSub = "ERROR: Site URL contains no substitute character!\r\n";
    const std::string kTooWide =
        "WARNING: counter already exceeds maximum positions in template!\r\n";
    const std::string kNext = "Next 10 URLs";
    const Case cases[] = {
        {"plain", "http://h/@", "", 1, false, BoxIcon::Information, {"None.\r\n", kNext}, {}},
        {"no positions",
         "http://h/@",
         "abc",
         1,
         false,
         BoxIcon::Warning,
         {kNoPositions, kNext, "Template: abc\r\n"},
         {"None.", "number of positions"}},
        {"empty url",
         "",
         "",
         1,
         false,
         BoxIcon::Error,
         {"Site URL: not entered\r\n", kNoSub},
         {kNext, "None."}},
        {"no substitute",
         "http://h/p.jpg",
         "abc",
         1,
         false,
         BoxIcon::Error,
         {kNoPositions, kNoSub},
         {kNext}},
        {"too wide",
         "http://h/@",
         "@@",
         123,
         false,
         BoxIcon::Warning,
         {kTooWide, "Not generated (counter exceeds template width)\r\n"},
         {"None."}},
        {"negative counter inserted unsigned",
         "http://h/@",
         "@@@",
         -1,
         false,
         BoxIcon::Warning,
         {"Counter: -1 (decimal)", kTooWide},
         {}},
        {"decimal positions",
         "http://h/@",
         "@@-@@",
         7,
         false,
         BoxIcon::Information,
         {"Template: @@-@@\r\n--- number of positions: 4\r\n--- accomodated range: [0..9999]\r\n"
          "--- project auto stop: YES\r\n\r\nWarnings and errors:\r\nNone.\r\n",
          "http://h/00-07\r\n", "http://h/00-16\r\n"},
         {}},
        {"hex positions",
         "http://h/@",
         "@@@@@@@@",
         0xfff,
         true,
         BoxIcon::Information,
         {"Counter: fff (hexadecimal)", "[0..ffffffff]\r\n--- project auto stop: NO\r\n",
          "http://h/00000fff\r\n", "http://h/00001008\r\n"},
         {}},
        {"ten decimal positions",
         "http://h/@",
         "@@@@@@@@@@",
         0,
         false,
         BoxIcon::Information,
         {"--- project auto stop: NO\r\n"},
         {}},
        {"nine decimal positions",
         "http://h/@",
         "@@@@@@@@@",
         0,
         false,
         BoxIcon::Information,
         {"--- project auto stop: YES\r\n"},
         {}},
    };
    for (const Case& c : cases) {
        // Starts each row from defaults, since the fixture resets the project just once for the
        // whole table.
        CurrentProject = Project{};
        CurrentProject.SiteUrl = c.site;
        CurrentProject.Template = c.templateText;
        CurrentProject.Counter = c.counter;
        CurrentProject.HexCounter = c.hex;
        TestReport report = BuildTestReport();
        EXPECT_EQ(report.icon, c.icon) << c.name << "\n" << report.text;
        for (const std::string& piece : c.contains) {
            EXPECT_NE(report.text.find(piece), std::string::npos)
                << c.name << ": expected \"" << piece << "\" in\n"
                << report.text;
        }
        for (const std::string& piece : c.lacks) {
            EXPECT_EQ(report.text.find(piece), std::string::npos)
                << c.name << ": unexpected \"" << piece << "\" in\n"
                << report.text;
        }
    }
}

// The list ends early with a closing line in place of further URLs. Unlike a real run, the preview
// must leave the abort reason unset, and reaching the stop value counts neither as warning nor as
// error.
TEST_F(CounterUrls, ReportListEndsAtTheStopValue) {
    CurrentProject.SiteUrl = "http://h/@";
    CurrentProject.Counter = 8;
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 10;
    TestReport report = BuildTestReport();
    const std::string tail =
        "generated:\r\nhttp://h/8\r\nhttp://h/9\r\nReached the stopping value of the counter!\r\n";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(report.text.size(), tail.size());
    EXPECT_EQ(report.text.substr(report.text.size() - tail.size()), tail) << report.text;
    EXPECT_EQ(report.icon, BoxIcon::Information);
    EXPECT_EQ(AbortReason(), kNoAbortReason);
}

// Two reports, the first with an error and the second without, show that the icon is taken from
// each report and is not fixed.
TEST_F(CounterUrls, ShowTestReportUsesTheReportIcon) {
    test::ScriptedDialogs dialogs;
    CurrentProject.SiteUrl = "http://h/p.jpg";
    ShowTestReport();
    CurrentProject.SiteUrl = "http://h/@";
    ShowTestReport();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(dialogs.boxes[1].icon, BoxIcon::Information);
    for (const test::ShownBox& box : dialogs.boxes) {
        EXPECT_EQ(box.caption, "Test results for URL, Counter and Template settings");
        EXPECT_EQ(box.buttons, BoxButtons::Ok);
    }
    // Building the report again gives the same text only because showing it changed neither the
    // counter nor the rest of the settings it prints.
    EXPECT_EQ(dialogs.boxes[1].text, BuildTestReport().text);
}

}  // namespace
}  // namespace kvx
