/*
 * Drives the download queue through its free functions and checks what adding, taking, excluding,
 * editing and batch adding do to the items and to the duplicate rule. The queue, the exclusion
 * masks and CurrentProject are global state, so the fixture resets them before a test, and the
 * edit test at the end does its own reset. A test sets the CurrentProject limits first, then adds
 * items, and reads the outcome back with QueueForEach, by position, or by taking items from the
 * front. Batch results are held against those of the same items added singly.
 */
#include "model/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "model/project.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests change MaxRetries and NoDuplicateUrls and leave them so; a fresh Project here
        // keeps that from reaching the next test.
        CurrentProject = Project{};
        QueueClear();
        MasksClear();
    }
    void TearDown() override {
        QueueClear();
        MasksClear();
    }

    struct Taken {
        std::string url, baseUrl, resumeFile;
        ItemKind kind = ItemKind::HtmlPage;
        uint16_t retryCount = 0;
        uint32_t resumeSize = 0;
        AuthState auth;
    };
    // Takes the front item, or gives nullopt when the queue hands out nothing, which happens both
    // when it is empty and when it is on hold.
    static std::optional<Taken> Take() {
        Taken t;
        // No test queues a challenge with scheme 9, so a take that left auth unwritten would show
        // 9 instead of the 0 expected for an item without one.
        t.auth.scheme = 9;
        if (!QueueTakeFirst(t.url, t.baseUrl, t.kind, t.retryCount, &t.auth, &t.resumeSize,
                            t.resumeFile)) {
            return std::nullopt;
        }
        return t;
    }
    static std::vector<std::string> Urls() {
        std::vector<std::string> urls;
        QueueForEach([&](const QueueItem& item) { urls.push_back(item.url); });
        return urls;
    }
};

TEST_F(QueueTest, ResultsOfAdd) {
    CurrentProject.MaxRetries = 3;
    QueueAddResult r;
    // The limit is exclusive: with MaxRetries at 3 a count of 3 is refused and 2 is the highest
    // let in.
    EXPECT_FALSE(QueueAdd("http://h/a.jpg", "", ItemKind::Picture, 3, &r));
    EXPECT_EQ(r, QueueAddResult::RetryLimit);
    EXPECT_TRUE(QueueAdd("http://h/a.jpg", "", ItemKind::Picture, 2, &r));
    EXPECT_EQ(r, QueueAddResult::Added);
    EXPECT_FALSE(QueueAdd("", "", ItemKind::Picture, 0, &r));
    EXPECT_EQ(r, QueueAddResult::BadUrl);
    // A relative URL needs a base that names a host; dir/page.html has none, so the pair cannot be
    // resolved.
    EXPECT_FALSE(QueueAdd("pic.jpg", "dir/page.html", ItemKind::Picture, 0, &r));
    EXPECT_EQ(r, QueueAddResult::BadUrl);
    MasksAdd("*.gif");
    EXPECT_FALSE(QueueAdd("b.gif", "http://h/x/", ItemKind::Picture, 0, &r));
    EXPECT_EQ(r, QueueAddResult::Excluded);
    // One accepted add, four refused: a refusal leaves no item behind.
    EXPECT_EQ(QueueCount(), 1);
    EXPECT_TRUE(CurrentProject.Modified);

    // A limit of 0 refuses even a first attempt, as a count of 0 is not below it.
    CurrentProject.MaxRetries = 0;
    EXPECT_FALSE(QueueAdd("http://h/b.jpg", "", ItemKind::Picture, 0, &r));
    EXPECT_EQ(r, QueueAddResult::RetryLimit);
}

TEST_F(QueueTest, DuplicatesLowerTheQueuedRetryCount) {
    QueueAddResult r;
    ASSERT_TRUE(QueueAdd("a.jpg", "http://h/", ItemKind::Picture, 2, &r));
    // Although refused, this add changes the queued item: its count drops from 2 to 0, which the
    // take below sees.
    EXPECT_FALSE(QueueAdd("a.jpg", "http://h/", ItemKind::Picture, 0, &r));
    EXPECT_EQ(r, QueueAddResult::Duplicate);
    // URL, base and kind together make the key, so a difference in one of them is enough for a
    // separate item.
    EXPECT_TRUE(QueueAdd("a.jpg", "http://g/", ItemKind::Picture, 0, &r)) << "other base";
    EXPECT_TRUE(QueueAdd("a.jpg", "http://h/", ItemKind::HtmlPage, 0, &r)) << "other kind";
    EXPECT_EQ(QueueCount(), 3);
    auto first = Take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->retryCount, 0);
    // Once taken, the same item may be queued again.
    EXPECT_TRUE(QueueAdd("a.jpg", "http://h/", ItemKind::Picture, 1, &r));

    // With the rule off a second equal item gets in, so two items with count 1 are queued when the
    // rule returns. The refused add with count 0 then has to reach both, not just the first match.
    CurrentProject.NoDuplicateUrls = false;
    EXPECT_TRUE(QueueAdd("a.jpg", "http://h/", ItemKind::Picture, 1, &r));
    CurrentProject.NoDuplicateUrls = true;
    EXPECT_FALSE(QueueAdd("a.jpg", "http://h/", ItemKind::Picture, 0, &r));
    int lowered = 0;
    QueueForEach([&](const QueueItem& item) {
        if (item.url == "a.jpg" && item.baseUrl == "http://h/" && item.kind == ItemKind::Picture)
            lowered += item.retryCount == 0;
    });
    EXPECT_EQ(lowered, 2) << "every duplicate takes the lower count";
}

TEST_F(QueueTest, IndexSurvivesTheFirstOfSeveralEqualItemsLeaving) {
    const std::string url = "http://www.example.com/gallery/same-picture.jpg";
    CurrentProject.NoDuplicateUrls = false;
    ASSERT_TRUE(QueueAdd(url, "", ItemKind::Picture, 3));
    ASSERT_TRUE(QueueAdd(url, "", ItemKind::Picture, 4));
    // The item with count 3 leaves from the front while its equal with count 4 stays, so the key
    // must remain known. The refused add below then lowers that 4 to 1.
    ASSERT_TRUE(Take());
    CurrentProject.NoDuplicateUrls = true;
    QueueAddResult r;
    EXPECT_FALSE(QueueAdd(url, "", ItemKind::Picture, 1, &r));
    EXPECT_EQ(r, QueueAddResult::Duplicate);
    auto left = Take();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->retryCount, 1);
    EXPECT_TRUE(QueueAdd(url, "", ItemKind::Picture, 0)) << "the key left with its last item";
}

// A batch queues what QueueAdd queues item by item: the retry limit, a URL that does not
// resolve, the masks, the duplicate rule against the queue and inside the batch (the lower
// retry count kept), derived and own bases, resume records; over enough items that the
// duplicate index grows on the way.
TEST_F(QueueTest, BatchQueuesWhatQueueAddQueues) {
    struct In {
        std::string url, baseUrl;
        ItemKind kind;
        uint16_t retryCount;
        uint32_t resumeSize;
        std::string resumeFile;
    };
    std::vector<In> items;
    // URL, base and kind depend on n alone, so items i and i + 2500 share a key while their counts
    // differ. Item 2 comes with 2 and returns at 2502 with 0; item 0 comes with 0 and returns at
    // 2500 with 4. The lower count thus arrives sometimes first, sometimes last.
    for (int i = 0; i < 3000; ++i) {
        const int n = i % 2500;  // the last 500 repeat earlier keys with other retry counts
        const std::string folder = "http://h/d" + std::to_string(n % 7) + "/";
        std::string url = folder + std::to_string(n) + (n % 11 == 0 ? ".gif" : ".jpg");
        std::string base = n % 3 == 0 ? "" : n % 3 == 1 ? folder + "index.html" : "http://h/";
        items.push_back({std::move(url), std::move(base),
                         n % 5 == 0 ? ItemKind::HtmlPage : ItemKind::Picture,
                         static_cast<uint16_t>(i % 6), n % 13 == 0 ? 100u + n : 0u,
                         n % 13 == 0 ? "/tmp/part" + std::to_string(n) : ""});
    }
    // The first of these two cannot be resolved and is refused; the second can, since its base
    // names a host.
    items.push_back({"pic.jpg", "dir/page.html", ItemKind::Picture, 0, 0, ""});
    items.push_back({"rel.jpg", "http://h/x/", ItemKind::Picture, 1, 0, ""});

    struct Out {
        std::string url, baseUrl, resumeFile;
        ItemKind kind;
        uint16_t retryCount;
        uint32_t resumeSize;
        bool operator==(const Out&) const = default;
    };
    auto queued = [] {
        std::vector<Out> out;
        QueueForEach([&](const QueueItem& q) {
            out.push_back({q.url, q.baseUrl, q.resumeFile, q.kind, q.retryCount, q.resumeSize});
        });
        return out;
    };
    // Both runs must begin with the same queue and limits to be comparable. The two seeded counts
    // of 4 end lower: item 7 arrives with 1, item 8 with 2 and, repeated at 2508, with 0.
    auto start = [] {
        QueueClear();
        CurrentProject.MaxRetries = 5;
        CurrentProject.NoDuplicateUrls = true;
        // Keys the batch repeats with lower retry counts.
        QueueAdd("http://h/d0/7.jpg", "http://h/d0/index.html", ItemKind::Picture, 4);
        QueueAdd("http://h/d1/8.jpg", "http://h/", ItemKind::Picture, 4);
    };
    MasksAdd("*.gif");

    start();
    int oneByOne = 0;
    for (const In& in : items) {
        oneByOne += QueueAdd(in.url, in.baseUrl, in.kind, in.retryCount, nullptr, nullptr,
                             in.resumeSize, in.resumeFile);
    }
    const std::vector<Out> want = queued();

    start();
    // Read after start(), whose own two adds would otherwise be part of the difference.
    const uint64_t before = QueueAdditions();
    QueueBatch batch;
    for (size_t i = 0; i < items.size(); ++i) {
        // Append takes even the items that the rules refuse; those rules are applied in
        // QueueAddBatch, which also empties the batch.
        ASSERT_TRUE(batch.Append(items[i].url, items[i].baseUrl, items[i].kind,
                                 items[i].retryCount));
        ASSERT_TRUE(batch.SetResume(i, items[i].resumeSize, items[i].resumeFile));
    }
    EXPECT_FALSE(batch.SetResume(items.size(), 1, "/tmp/none")) << "no such item";
    EXPECT_EQ(QueueAddBatch(batch), oneByOne);
    EXPECT_EQ(batch.Size(), 0u);
    EXPECT_EQ(queued(), want);
    EXPECT_EQ(QueueCount(), static_cast<int32_t>(want.size()));
    EXPECT_EQ(QueueAdditions() - before, static_cast<uint64_t>(oneByOne));
    // The rules took effect: some refused by each, and duplicates met the lower retry count.
    EXPECT_LT(want.size(), items.size() - 500);
    EXPECT_EQ(std::count_if(want.begin(), want.end(),
                            [](const Out& o) { return o.url.ends_with(".gif"); }),
              0);
    EXPECT_EQ(QueueAddBatch(batch), 0) << "an empty batch";
}

TEST_F(QueueTest, TakeFirstHandsOutInOrderWithAuthAndResume) {
    AuthState challenge;
    challenge.scheme = 2;
    challenge.nonce = "n";
    ASSERT_TRUE(QueueAdd("http://h/1.jpg", "http://h/", ItemKind::Picture, 1, nullptr, &challenge,
                         500, "/t/1.jpg"));
    ASSERT_TRUE(QueueAdd("http://h/2.html", "", ItemKind::HtmlPage, 0));

    SetQueueOnHold(true);
    EXPECT_FALSE(Take()) << "on hold";
    EXPECT_TRUE(QueueAdd("http://h/3.jpg", "", ItemKind::Picture, 0)) << "adding still works";
    SetQueueOnHold(false);

    auto a = Take();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->url, "http://h/1.jpg");
    EXPECT_EQ(a->baseUrl, "http://h/");
    EXPECT_EQ(a->kind, ItemKind::Picture);
    EXPECT_EQ(a->retryCount, 1);
    EXPECT_EQ(a->resumeSize, 500u);
    EXPECT_EQ(a->resumeFile, "/t/1.jpg");
    EXPECT_EQ(a->auth.scheme, 2);
    EXPECT_EQ(a->auth.nonce, "n");
    auto b = Take();
    ASSERT_TRUE(b);
    // Take() had put 9 here, so the 0 shows that the auth state is written even for an item
    // without a challenge.
    EXPECT_EQ(b->auth.scheme, 0) << "no challenge carried";
    EXPECT_EQ(QueueCount(), 1);
    ASSERT_TRUE(Take());
    EXPECT_FALSE(Take());
    EXPECT_EQ(QueueCount(), 0);
}

TEST_F(QueueTest, ApplyExclusionsDropsMatchesAndKeepsOrder) {
    for (const char* u : {"http://h/a.gif", "http://h/b.jpg", "http://h/c.gif", "http://h/d.png"})
        ASSERT_TRUE(QueueAdd(u, "", ItemKind::Picture, 0));
    // The mask comes after the adds on purpose: QueueAdd would have refused the two .gif items,
    // leaving ApplyExclusions nothing to drop.
    MasksAdd("*.gif");
    EXPECT_EQ(ApplyExclusions(), 2);
    EXPECT_EQ(Urls(), (std::vector<std::string>{"http://h/b.jpg", "http://h/d.png"}));
    EXPECT_EQ(QueueCount(), 2);
    SetQueueOnHold(true);
    EXPECT_EQ(ApplyExclusions(), 0);
    EXPECT_EQ(QueueCount(), 2);
}

TEST_F(QueueTest, NewProjectStateIsEmptyAndNotOnHold) {
    ASSERT_TRUE(QueueAdd("http://h/a.jpg", "", ItemKind::Picture, 0));
    SetQueueOnHold(true);
    QueueClear();
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_FALSE(QueueOnHold());
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

TEST(QueueEditTest, ReplacingAnItemInPlaceKeepsTheDuplicateRule) {
    CurrentProject = Project{};
    QueueClear();
    ASSERT_TRUE(QueueAdd("http://h/1.jpg", "", ItemKind::Picture, 0));
    ASSERT_TRUE(QueueAdd("http://h/2.jpg", "", ItemKind::Picture, 0));
    ASSERT_TRUE(QueueAdd("http://h/3.jpg", "", ItemKind::Picture, 0));
    // The adds above set the flag; it is lowered so that the check below sees the edit raise it.
    CurrentProject.Modified = false;

    // No checks on an edit: a retry count above the limit is kept as typed.
    ASSERT_TRUE(QueueReplaceAt(1, {ItemKind::HtmlPage, "http://h/2.html", "b", 99}));
    EXPECT_TRUE(CurrentProject.Modified);
    auto edited = QueueItemAt(1);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->url, "http://h/2.html");
    EXPECT_EQ(edited->baseUrl, "b");
    EXPECT_EQ(edited->kind, ItemKind::HtmlPage);
    EXPECT_EQ(edited->retryCount, 99);
    // Three items occupy positions 0 to 2, so 3 is the first invalid one for reading and replacing
    // alike.
    EXPECT_FALSE(QueueItemAt(3));
    EXPECT_FALSE(QueueReplaceAt(3, {}));

    // The old key is free again, the new one taken.
    QueueAddResult r;
    EXPECT_TRUE(QueueAdd("http://h/2.jpg", "", ItemKind::Picture, 0, &r));
    EXPECT_FALSE(QueueAdd("http://h/2.html", "b", ItemKind::HtmlPage, 0, &r));
    EXPECT_EQ(r, QueueAddResult::Duplicate);
    EXPECT_EQ(QueueItemAt(1)->retryCount, 0);  // the duplicate lowered it
    EXPECT_EQ(QueueUrls(), (std::vector<std::string>{"http://h/1.jpg", "http://h/2.html",
                                                     "http://h/3.jpg", "http://h/2.jpg"}));
    QueueClear();
}

}  // namespace
}  // namespace kvx
