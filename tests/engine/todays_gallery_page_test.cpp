// The gallery page of today from the test support, retrieved whole: every picture it shows is
// stored once under its own name (the query left out, numbered where two share one), and nothing
// else is fetched or stored: no placeholder, no smaller candidate, no page behind an anchor, and
// no error. Run with one thread and with several.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "model/queue.h"
#include "engine/retrieval_control.h"
#include "engine/run_account.h"
#include "model/project.h"
#include "model/project_file.h"
#include "platform/settings_store.h"
#include "support/http_test_server.h"
#include "support/retrieval_helpers.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/todays_gallery_page.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpTestServer;

std::map<std::string, std::string> FilesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] =
                test::ReadFileBytes(entry.path().string());
        }
    }
    return files;
}

class TodaysGalleryPageTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        NewProject();
        ClearAbortReason();
        StopRequested = false;
        SetRetrieverForTests({});
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        CurrentProject.TargetFolder = target.path();
        CurrentProject.FileName = dir.File("gallery.kvx");
        CurrentProject.RestoreDirectories = false;
        CurrentProject.TimeoutMinutes = 1;
        CurrentProject.NumThreads = GetParam();
    }
    void TearDown() override {
        EXPECT_TRUE(test::EndLeftoverRetrieval());
        WaitForAutosave();
        QueueClear();
        CurrentPreferences = UserPreferences{};
    }
    test::TempDir dir, target;
    test::ScriptedDialogs dialogs;
};

TEST_P(TodaysGalleryPageTest, EveryPictureOnceAndNothingElse) {
    HttpTestServer site, cdn;
    const test::TodaysGalleryPage g = test::ServeTodaysGalleryPage(site, cdn);
    CurrentProject.SiteUrl = site.Url("/gallery/today@.html");
    CurrentProject.Counter = 1;
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 2;
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(JoinRetrievalManager(60s));

    std::map<std::string, std::string> stored = FilesUnder(target.path());
    std::map<std::string, std::string> expected = g.pictures;
    if (GetParam() > 1) {
        // Which crop of the city comes first is the threads' choice; each is stored once.
        for (auto* files : {&stored, &expected}) {
            for (const char* name : {"city.jpg", "city_01.jpg"}) {
                auto it = files->find(name);
                if (it == files->end()) continue;
                (*files)[it->second] = "one of the two city crops";
                files->erase(it);
            }
        }
    }
    EXPECT_EQ(stored, expected);
    for (const std::string& t : g.siteOnce) EXPECT_EQ(site.RequestCount(t), 1u) << t;
    for (const std::string& t : g.cdnOnce) EXPECT_EQ(cdn.RequestCount(t), 1u) << t;
    for (const std::string& t : g.siteNever) EXPECT_EQ(site.RequestCount(t), 0u) << t;
    for (const std::string& t : g.cdnNever) EXPECT_EQ(cdn.RequestCount(t), 0u) << t;
    EXPECT_EQ(site.Requests().size(), g.siteOnce.size() + 1) << "the page and what it names";
    EXPECT_EQ(cdn.Requests().size(), g.cdnOnce.size());
    // The pages behind anchors without extension are dropped, not failed.
    const RunAccount account = CurrentRunAccount();
    EXPECT_TRUE(account.AllWell()) << AccountLine(account);
    EXPECT_EQ(account.stored, g.pictures.size()) << AccountLine(account);
    EXPECT_EQ(account.dropped, 2u) << AccountLine(account);
}

INSTANTIATE_TEST_SUITE_P(Threads, TodaysGalleryPageTest, ::testing::Values(1, 5));

}  // namespace
}  // namespace kvx
