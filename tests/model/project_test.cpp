#include "model/project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "model/queue.h"
#include "platform/registry.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

using registry::Hive;
using registry::Value;
using registry::ValueType;

// One record field: a change away from its new-project value, and a comparison.
struct FieldCase {
    const char* name;
    std::function<void(Project&)> change;
    std::function<bool(const Project&, const Project&)> same;
};

// clang-format off
#define KVX_FIELD(field, value)                                                       \
    FieldCase{#field, [](Project& p) { p.field = value; },                            \
              [](const Project& a, const Project& b) { return a.field == b.field; }}
// clang-format on

// Every field of the record, in declared order.
const std::vector<FieldCase>& RecordFields() {
    static const std::vector<FieldCase> fields = {
        KVX_FIELD(SiteUrl, "http://127.0.0.1/@@.jpg"),
        KVX_FIELD(Counter, 17),
        KVX_FIELD(Increment, -2),
        KVX_FIELD(UseStopValue, true),
        KVX_FIELD(StopValue, 99),
        KVX_FIELD(Template, "@@-@@"),
        KVX_FIELD(HexCounter, true),
        KVX_FIELD(SiteUrlIsPicture, true),
        KVX_FIELD(TargetFolder, "/tmp/pictures"),
        KVX_FIELD(NumThreads, 3),
        KVX_FIELD(TimeoutMinutes, 12),
        KVX_FIELD(MaxRetries, 40),
        KVX_FIELD(AutosaveMinutes, 0),
        KVX_FIELD(HttpVersion, 0),
        KVX_FIELD(SendHost, false),
        KVX_FIELD(SendConnection, false),
        KVX_FIELD(ConnectionValue, "keep-alive"),
        KVX_FIELD(SendReferer, true),
        KVX_FIELD(Referer, "http://127.0.0.1/"),
        KVX_FIELD(AutoReferer, false),
        KVX_FIELD(SendUserAgent, false),
        KVX_FIELD(UserAgent, "Agent/1.0"),
        KVX_FIELD(SendAccept, false),
        KVX_FIELD(Accept, "*/*"),
        KVX_FIELD(SendAcceptLanguage, false),
        KVX_FIELD(AcceptLanguage, "de"),
        KVX_FIELD(SendAcceptEncoding, false),
        KVX_FIELD(AcceptEncoding, "identity"),
        KVX_FIELD(SendCookie, true),
        KVX_FIELD(Cookie, "a=b"),
        KVX_FIELD(ParseContentLength, false),
        KVX_FIELD(ParseLastModified, false),
        KVX_FIELD(ParseContentType, false),
        KVX_FIELD(AutoAppendExtension, false),
        KVX_FIELD(AllowHtmlToPicture, false),
        KVX_FIELD(AllowPictureToHtml, false),
        KVX_FIELD(TotalPages, 1),
        KVX_FIELD(TotalPictures, 2),
        KVX_FIELD(TotalErrors, 3),
        KVX_FIELD(TotalBytes, 4),
        KVX_FIELD(TotalSeconds, 5),
        KVX_FIELD(SubstituteChar, '#'),
        KVX_FIELD(NoDuplicateUrls, false),
        KVX_FIELD(NoRetryOn404, false),
        KVX_FIELD(NoRetryOn403, false),
        KVX_FIELD(ExcludeShortPictures, true),
        KVX_FIELD(MinPictureBytes, 1000),
        KVX_FIELD(FollowRedirect301, false),
        KVX_FIELD(FollowRedirect302, false),
        KVX_FIELD(UseServerAuth, true),
        KVX_FIELD(AuthLogin, "user"),
        KVX_FIELD(AuthPassword, "pw"),
        KVX_FIELD(CancelOnAuthFailure, false),
        KVX_FIELD(OnlyMatchingMasks, true),
        KVX_FIELD(RestoreDirectories, false),
    };
    return fields;
}

// The members outside the record, changed the same way.
void ChangeOutsideRecord(Project& p) {
    p.FileName = "/tmp/a.kvx";
    p.Modified = true;
    p.SessionPages = 6;
    p.SessionPictures = 7;
    p.SessionErrors = 8;
    p.SessionBytes = 9;
    p.SessionSeconds = 10;
}

void ChangeEverything(Project& p) {
    for (const FieldCase& f : RecordFields()) f.change(p);
    ChangeOutsideRecord(p);
}

void StoreDefault(const std::string& name, const Value& value) {
    ASSERT_TRUE(registry::SetValue(Hive::CurrentUser, SettingsStore::KeyPath(), name, value));
}

Value Dword(uint32_t v) {
    Value value;
    value.type = ValueType::Dword;
    value.dword = v;
    return value;
}

class ProjectTest : public ::testing::Test {
protected:
    void TearDown() override {
        QueueClear();
        MasksClear();
        CurrentProject = Project{};
    }
    ScopedConfigHome home_;
};

TEST_F(ProjectTest, NewProjectResetsEveryFieldAndEmptiesTheHeldQueue) {
    ASSERT_TRUE(QueueAdd("http://127.0.0.1/a.jpg", "", ItemKind::Picture, 0));
    ASSERT_TRUE(QueueAdd("http://127.0.0.1/b.html", "", ItemKind::HtmlPage, 0));
    ASSERT_TRUE(MasksAdd("*.gif"));
    ChangeEverything(CurrentProject);
    SetQueueOnHold(true);

    NewProject();

    const Project fresh;
    for (const FieldCase& f : RecordFields()) {
        EXPECT_TRUE(f.same(CurrentProject, fresh)) << f.name << " not reset";
    }
    EXPECT_EQ(CurrentProject.FileName, "");
    EXPECT_FALSE(CurrentProject.Modified);
    EXPECT_EQ(CurrentProject.SessionPages + CurrentProject.SessionPictures +
                  CurrentProject.SessionErrors + CurrentProject.SessionBytes +
                  CurrentProject.SessionSeconds,
              0u);
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_FALSE(QueueOnHold());
    EXPECT_EQ(MasksCount(), 0u);
}

TEST_F(ProjectTest, NewProjectTakesStoredDefaults) {
    NewProject();
    EXPECT_EQ(CurrentProject.NumThreads, 5);
    EXPECT_EQ(CurrentProject.TimeoutMinutes, 5);
    EXPECT_EQ(CurrentProject.MaxRetries, 5);
    EXPECT_EQ(CurrentProject.AutosaveMinutes, 10);
    EXPECT_TRUE(CurrentProject.NoDuplicateUrls);

    StoreDefault("cfg_NumThreads", Dword(2));
    NewProject();
    EXPECT_EQ(CurrentProject.NumThreads, 2);
    EXPECT_EQ(CurrentProject.TimeoutMinutes, 5);
    EXPECT_EQ(CurrentProject.MaxRetries, 5);
    EXPECT_EQ(CurrentProject.AutosaveMinutes, 10);
    EXPECT_TRUE(CurrentProject.NoDuplicateUrls);
}

TEST_F(ProjectTest, ApplyProjectDefaultsTakesDwordsOnly) {
    struct Case {
        const char* name;
        Value stored;
        std::function<bool(const Project&)> expected;
    };
    Value text;
    text.type = ValueType::Sz;
    text.text = "3";
    const Case cases[] = {
        {"cfg_AllowDupes", Dword(0), [](const Project& p) { return !p.NoDuplicateUrls; }},
        {"cfg_Autosave", Dword(20), [](const Project& p) { return p.AutosaveMinutes == 20; }},
        {"cfg_NumRetries", Dword(0x10007), [](const Project& p) { return p.MaxRetries == 7; }},
        {"cfg_NumThreads", Dword(4), [](const Project& p) { return p.NumThreads == 4; }},
        {"cfg_NumThreads", Dword(0), [](const Project& p) { return p.NumThreads == 1; }},
        {"cfg_NumThreads", Dword(9), [](const Project& p) { return p.NumThreads == 5; }},
        {"cfg_NumThreads", Dword(0xFFFFFFFFu), [](const Project& p) { return p.NumThreads == 1; }},
        {"cfg_Timeout", Dword(15), [](const Project& p) { return p.TimeoutMinutes == 15; }},
        // Another type leaves the field as it was (3 threads from the record below).
        {"cfg_NumThreads", text, [](const Project& p) { return p.NumThreads == 3; }},
        {"cfg_Timeout", text, [](const Project& p) { return p.TimeoutMinutes == 9; }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(registry::DeleteKey(Hive::CurrentUser, SettingsStore::KeyPath()));
        StoreDefault(c.name, c.stored);
        Project p;
        p.NumThreads = 3;
        p.TimeoutMinutes = 9;
        ApplyProjectDefaults(p);
        EXPECT_TRUE(c.expected(p)) << c.name << " stored as " << c.stored.dword;
    }
}

TEST_F(ProjectTest, ApplyWithEmptyStoreChangesNothing) {
    Project p;
    ChangeEverything(p);
    p.NumThreads = 8;  // out of range, but not from the store: left for EffectiveThreadCount
    Project before = p;
    ApplyProjectDefaults(p);
    for (const FieldCase& f : RecordFields()) EXPECT_TRUE(f.same(p, before)) << f.name;
}

TEST_F(ProjectTest, SaveDefaultsWritesTheFiveAndRenamesCapitalisedAutosave) {
    StoreDefault("CFG_AUTOSAVE", Dword(25));
    Project p;
    ApplyProjectDefaults(p);
    EXPECT_EQ(p.AutosaveMinutes, 25);

    p.NoDuplicateUrls = false;
    p.MaxRetries = 60;
    p.NumThreads = 2;
    p.TimeoutMinutes = 7;
    ASSERT_TRUE(SaveProjectDefaults(p));
    std::vector<std::string> names;
    for (const auto& v : SettingsStore::ListValues()) names.push_back(v.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cfg_AllowDupes", "cfg_AutoSave", "cfg_NumRetries",
                                               "cfg_NumThreads", "cfg_Timeout"}));

    Project back;
    ApplyProjectDefaults(back);
    EXPECT_FALSE(back.NoDuplicateUrls);
    EXPECT_EQ(back.AutosaveMinutes, 25);
    EXPECT_EQ(back.MaxRetries, 60);
    EXPECT_EQ(back.NumThreads, 2);
    EXPECT_EQ(back.TimeoutMinutes, 7);
}

TEST_F(ProjectTest, ClearStatisticsZeroesBothSetsAndMarksModified) {
    RecordingFrontEnd frontEnd;
    ChangeEverything(CurrentProject);
    CurrentProject.Modified = false;
    ClearProjectStatistics();
    const Project& p = CurrentProject;
    for (uint32_t v :
         {p.SessionPages, p.SessionPictures, p.SessionErrors, p.SessionBytes, p.SessionSeconds,
          p.TotalPages, p.TotalPictures, p.TotalErrors, p.TotalBytes, p.TotalSeconds}) {
        EXPECT_EQ(v, 0u);
    }
    EXPECT_TRUE(p.Modified);
    EXPECT_EQ(frontEnd.Get().titleUpdates, 1);
    EXPECT_EQ(p.SiteUrl, "http://127.0.0.1/@@.jpg") << "settings stay";
}

TEST_F(ProjectTest, CopyProjectSettingsCopiesTheRecordOnly) {
    Project from;
    ChangeEverything(from);
    Project to;
    CopyProjectSettings(to, from);
    const Project fresh;
    for (const FieldCase& f : RecordFields()) {
        EXPECT_FALSE(f.same(from, fresh)) << f.name << ": the change must change something";
        EXPECT_TRUE(f.same(to, from)) << f.name << " not copied";
    }
    EXPECT_EQ(to.FileName, "");
    EXPECT_FALSE(to.Modified);
    EXPECT_EQ(to.SessionPages + to.SessionPictures + to.SessionErrors + to.SessionBytes +
                  to.SessionSeconds,
              0u);
}

TEST_F(ProjectTest, CopyBackRestoresSettingsButNotTheQueueOrMasks) {
    Project saved;
    CopyProjectSettings(saved, CurrentProject);
    ASSERT_TRUE(QueueAdd("http://127.0.0.1/a.jpg", "", ItemKind::Picture, 0));
    ASSERT_TRUE(MasksAdd("*.gif"));
    ChangeEverything(CurrentProject);

    CopyProjectSettings(CurrentProject, saved);
    for (const FieldCase& f : RecordFields()) {
        EXPECT_TRUE(f.same(CurrentProject, saved)) << f.name << " not restored";
    }
    EXPECT_EQ(CurrentProject.FileName, "/tmp/a.kvx");
    EXPECT_EQ(QueueCount(), 1);
    EXPECT_EQ(MasksCount(), 1u);
}

TEST(ProjectThreads, EffectiveThreadCountIsHeldToFiveSlots) {
    const std::pair<int32_t, int32_t> cases[] = {{INT32_MIN, 1}, {-1, 1}, {0, 1}, {1, 1},
                                                 {3, 3},         {5, 5},  {6, 5}, {INT32_MAX, 5}};
    for (auto [in, expected] : cases) {
        EXPECT_EQ(EffectiveThreadCount(in), expected) << "NumThreads " << in;
    }
}

TEST(ProjectModified, SetModifiedRefreshesTheTitle) {
    RecordingFrontEnd frontEnd;
    CurrentProject.Modified = false;
    SetModified();
    EXPECT_TRUE(CurrentProject.Modified);
    EXPECT_EQ(frontEnd.Get().titleUpdates, 1);
    CurrentProject.Modified = false;
}

}  // namespace
}  // namespace kvx::test
