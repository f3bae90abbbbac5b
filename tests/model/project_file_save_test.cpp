// Saving a project file: a failed or killed save keeps the previous file, mode and links, the
// question and dialog, Save As, and the autosave thread during a retrieval.
#include "model/project_file_fixture.h"

namespace kvx {
namespace {

using namespace project_file_test;

// Lowers the file-size limit of this process for its lifetime; the signal is ignored so that
// a write beyond it fails with EFBIG instead of ending the test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(ProjectFileTest, SaveThatFailsMidwayKeepsThePreviousFile) {
    const std::string path = dir.File("limit.kvx");
    SaveSomeProject(path);
    const std::string before = ReadFileBytes(path);
    ASSERT_GT(before.size(), 200u);

    for (int i = 0; i < 20; ++i) {
        QueueAdd("http://old.test/more" + std::to_string(i) + ".jpg", "", ItemKind::Picture, 0);
    }
    {
        FileSizeLimit limit(100);
        EXPECT_FALSE(SaveProject(false));
    }
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Could not open project file:\r\n" + path);
    EXPECT_EQ(dialogs.boxes[0].caption, "Error saving project.");
    EXPECT_TRUE(CurrentProject.Modified);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // Without the limit the same save goes through.
    EXPECT_TRUE(SaveProject(false));
    EXPECT_NE(ReadFileBytes(path), before);
}

TEST_F(ProjectFileTest, SaveKilledAtAnyMomentNeverTearsTheFile) {
    const std::string path = dir.File("killed.kvx");
    SaveSomeProject(path);
    for (int i = 0; i < 300; ++i) {
        QueueAdd("http://old.test/bulk" + std::to_string(i) + ".jpg", "", ItemKind::Picture, 0);
    }
    ASSERT_TRUE(SaveProject(false));  // a child killed before its first save leaves this one
    int32_t lastCounter = 0;
    for (int round = 0; round < 15; ++round) {
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves as fast as it can until it is killed; a byte on the pipe after each save.
            ::close(done[0]);
            for (int32_t n = lastCounter + 1;; ++n) {
                CurrentProject.Counter = n;
                CurrentProject.Modified = true;
                if (!SaveProject(false)) ::_exit(3);
                if (::write(done[1], "s", 1) != 1) ::_exit(4);
            }
        }
        ::close(done[1]);
        // After the first save, the kill lands somewhere in a later one.
        pollfd first{done[0], POLLIN, 0};
        EXPECT_EQ(::poll(&first, 1, 10000), 1) << "no save within ten seconds";
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + (round * 7) % 20));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(done[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed, status " << status;
        ProjectFileContents c;
        ASSERT_EQ(ReadProjectFile(path, c), ProjectReadResult::Ok) << "round " << round;
        EXPECT_EQ(c.lastItem, 62);
        EXPECT_EQ(c.queue.size(), 302u);
        EXPECT_GT(c.record.Counter, lastCounter);
        lastCounter = c.record.Counter;
    }
}

TEST_F(ProjectFileTest, SaveKeepsModeAndWritesThroughALink) {
    const std::string real = dir.File("real.kvx");
    SaveSomeProject(real);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string link = dir.File("link.kvx");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = link;
        CurrentProject.Counter = 4242;
    }
    Mark();
    ASSERT_TRUE(SaveProject(false));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ProjectFileContents c;
    ASSERT_EQ(ReadProjectFile(real, c), ProjectReadResult::Ok);
    EXPECT_EQ(c.record.Counter, 4242);
}

TEST_F(ProjectFileTest, SaveQuestionAndDialog) {
    // A new project that was never changed is not written and nothing is asked.
    EXPECT_TRUE(SaveProject(true));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.fileDialogs.empty());

    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.SiteUrl = "http://www.pics.test/a@.jpg";
    }
    Mark();
    dialogs.answers = {BoxAnswer::No, BoxAnswer::Cancel, BoxAnswer::Yes};
    EXPECT_TRUE(SaveProject(true));   // No: go on without saving
    EXPECT_FALSE(SaveProject(true));  // Cancel
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "Current project has been modified.\r\nDo you wish to save it?");
    EXPECT_EQ(dialogs.boxes[0].caption, "Korvexambler 1.9.2");
    EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Question);
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxButtons::YesNoCancel);

    // Yes, then the save dialog is cancelled.
    CurrentPreferences.LastProject = dir.File("earlier.kvx");
    dialogs.fileAnswers = {std::nullopt};
    EXPECT_FALSE(SaveProject(true));
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    const FileDialogRequest& request = dialogs.fileDialogs[0];
    EXPECT_EQ(request.title, "Save Project");
    EXPECT_EQ(request.filter, UiText(162));
    EXPECT_EQ(request.defaultExtension, "kvx");
    EXPECT_EQ(request.initialPath, dir.path() + "/www.pics.test.kvx");
    EXPECT_EQ(CurrentProject.FileName, "");
    EXPECT_TRUE(CurrentProject.Modified);

    // The chosen name becomes FileName and LastProject.
    const std::string chosen = dir.File("chosen.kvx");
    dialogs.fileAnswers = {chosen};
    EXPECT_TRUE(SaveProject(false));
    EXPECT_EQ(CurrentProject.FileName, chosen);
    EXPECT_EQ(CurrentPreferences.LastProject, chosen);
    EXPECT_FALSE(CurrentProject.Modified);
    EXPECT_TRUE(std::filesystem::exists(chosen));
}

TEST_F(ProjectFileTest, WithoutRememberProjectLastProjectStaysEmpty) {
    CurrentPreferences.RememberProject = false;
    CurrentPreferences.LastProject = dir.File("earlier.kvx");
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.SiteUrl = "http://host.test/@.jpg";
    }
    Mark();
    const std::string chosen = dir.File("p.kvx");
    dialogs.fileAnswers = {chosen};
    ASSERT_TRUE(SaveProject(false));
    EXPECT_EQ(dialogs.fileDialogs.at(0).initialPath, "host.test.kvx");
    EXPECT_EQ(CurrentPreferences.LastProject, "");
    ASSERT_TRUE(LoadProject(chosen));
    EXPECT_EQ(CurrentPreferences.LastProject, "");
    EXPECT_EQ(SuggestProjectFileName(), "host.test.kvx");
}

TEST_F(ProjectFileTest, FileThatCannotBeCreatedOffersRetry) {
    const std::string path = dir.File("no-such-folder/p.kvx");
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = path;
    }
    Mark();
    dialogs.answers = {BoxAnswer::Retry, BoxAnswer::Cancel};
    EXPECT_FALSE(SaveProject(false));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "Could not open project file:\r\n" + path);
    EXPECT_EQ(dialogs.boxes[1].caption, "Error saving project.");
    EXPECT_EQ(dialogs.boxes[1].buttons, BoxButtons::RetryCancel);
    EXPECT_TRUE(CurrentProject.Modified);

    // Without anyone to answer, the box does not repeat.
    dialogs.boxes.clear();
    EXPECT_FALSE(SaveProject(false));
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    // During a retrieval the question is still asked, but the failure is only traced.
    dialogs.boxes.clear();
    dialogs.answers = {BoxAnswer::Yes};
    Retrieving = true;
    EXPECT_FALSE(SaveProject(true));
    Retrieving = false;
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxButtons::YesNoCancel);

    // Save as: a failure gives FileName and Modified back.
    dialogs.fileAnswers = {dir.File("gone/x.kvx")};
    EXPECT_FALSE(SaveProjectAs());
    EXPECT_EQ(CurrentProject.FileName, path);
    EXPECT_TRUE(CurrentProject.Modified);
}

TEST_F(ProjectFileTest, SaveAsWritesUnderTheNewName) {
    const std::string first = dir.File("first.kvx");
    SaveSomeProject(first);
    const std::string second = dir.File("second.kvx");
    dialogs.fileAnswers = {second};
    ASSERT_TRUE(SaveProjectAs());  // written although not modified
    EXPECT_EQ(CurrentProject.FileName, second);
    EXPECT_FALSE(CurrentProject.Modified);
    EXPECT_TRUE(std::filesystem::exists(second));
}

// A worker that stays inside its job until released, as a busy slot's thread.
class BusySlots {
public:
    BusySlots() {
        GlobalLockGuard lock(GlobalLock());
        Fill(1, "http://run.test/job1.jpg", "", ItemKind::Picture, 3);
        Fill(3, "job3.html", "http://run.test/", ItemKind::HtmlPage, 0);
        // Busy while the dispatcher is still starting its thread: the job is in the slot all
        // the same and is saved with the others.
        Slots[4].busy = true;
        Slots[4].url = "http://run.test/starting.jpg";
        Slots[4].kind = ItemKind::Picture;
        Slots[4].retryCount = 0;
    }
    ~BusySlots() {
        release_ = true;
        for (ThreadSlot& s : Slots) {
            if (s.thread.joinable()) s.thread.join();
            s.busy = false;
        }
    }

private:
    void Fill(int i, const char* url, const char* base, ItemKind kind, uint16_t retry) {
        ThreadSlot& s = Slots[static_cast<size_t>(i)];
        s.url = url;
        s.baseUrl = base;
        s.kind = kind;
        s.retryCount = retry;
        s.busy = true;
        s.resumeFile = "/somewhere";
        s.resumeSize = 10;
        s.thread = std::thread([this] {
            while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    std::atomic<bool> release_{false};
};

TEST_F(ProjectFileTest, AutosaveWhileRetrievingHoldsTheBusyJobsFirst) {
    const std::string path = dir.File("auto.kvx");
    SaveSomeProject(path);
    SetQueueOnHold(false);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Counter = 31;
        CurrentProject.Modified = true;
    }
    {
        BusySlots busy;
        Retrieving = true;
        StartAutosave();
        WaitForAutosave();
        Retrieving = false;
    }
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(CurrentProject.Modified);

    ProjectFileContents c;
    ASSERT_EQ(ReadProjectFile(path, c), ProjectReadResult::Ok);
    EXPECT_EQ(c.record.Counter, 31);
    ASSERT_EQ(c.queue.size(), 5u);
    EXPECT_EQ(c.queue[0].url, "http://run.test/job1.jpg");
    EXPECT_EQ(c.queue[0].retryCount, 2);
    EXPECT_EQ(c.queue[0].kind, ItemKind::Picture);
    EXPECT_EQ(c.queue[1].url, "job3.html");
    EXPECT_EQ(c.queue[1].baseUrl, "http://run.test/");
    EXPECT_EQ(c.queue[1].retryCount, 0);
    EXPECT_EQ(c.queue[2].url, "http://run.test/starting.jpg");
    EXPECT_EQ(c.queue[3].url, "http://old.test/1.jpg");
    EXPECT_EQ(c.queue[4].url, "http://old.test/2.html");
    EXPECT_TRUE(c.resume.empty());
    EXPECT_EQ(c.lastItem, 62);

    // Loading it queues the jobs again.
    NewProject();
    ASSERT_TRUE(LoadProject(path));
    EXPECT_EQ(QueueCount(), 5);
    EXPECT_EQ(QueueItems().front().url, "http://run.test/job1.jpg");
}

TEST_F(ProjectFileTest, AutosaveWithoutAFileNameShowsNothing) {
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
    }
    Retrieving = true;
    StartAutosave();
    WaitForAutosave();
    Retrieving = false;
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.fileDialogs.empty());
    EXPECT_TRUE(CurrentProject.Modified);

    // Nor does an autosave whose file cannot be written.
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = dir.File("missing/auto.kvx");
    }
    Retrieving = true;
    StartAutosave();
    WaitForAutosave();
    Retrieving = false;
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(CurrentProject.Modified);
}

}  // namespace
}  // namespace kvx
