#pragma once
// The job tests' fixture: slot 0 run to its end against a scripted loopback server, with the
// status lines it showed, the queue it left and the error log. Shared by job_test.cpp (outcomes,
// connecting, challenges, redirects) and job_body_test.cpp (the body transfer).

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/job.h"
#include "engine/kept_connection.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "http/reply.h"
#include "model/masks.h"
#include "model/project.h"
#include "model/queue.h"
#include "platform/frontend.h"
#include "platform/settings_store.h"
#include "support/compress.h"
#include "support/http_test_server.h"
#include "support/job_runner.h"
#include "support/temp_dir.h"

namespace kvx::job_test {

using test::HttpTestServer;
using test::ScriptedReply;

// Keeps every status line slot 0 showed, in order.
class StatusHistory : public FrontEnd {
public:
    void SetThreadStatus(int slot, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (slot == 0) lines_.push_back(text);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool Shown(const std::string& text) const {
        for (const auto& line : Lines())
            if (line == text) return true;
        return false;
    }
    std::string Joined() const {
        std::string all;
        for (const auto& line : Lines()) all += "  [" + line + "]\n";
        return all;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct Queued {
    std::string url, baseUrl;
    ItemKind kind = ItemKind::Picture;
    uint16_t retryCount = 0;
    uint32_t resumeSize = 0;
    std::string resumeFile;
    int32_t authScheme = 0;
    std::string authOrigin;
};

using Item = test::JobItem;

using test::Compress;
inline std::string Gzip(const std::string& data) { return Compress(data, 16 + MAX_WBITS); }

// Bytes that do not compress well, so coded bodies span several reads.
inline std::string Noise(size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    uint32_t x = seed;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

inline std::string Header(const std::string& status, const std::string& fields) {
    return status + "\r\n" + fields + "Connection: close\r\n\r\n";
}

inline ScriptedReply Raw(const std::string& bytes) {
    ScriptedReply r;
    r.bytes = bytes;
    return r;
}

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project{};
        CurrentProject.TargetFolder = dir_.path();
        CurrentProject.RestoreDirectories = false;
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        QueueClear();
        MasksClear();
        ProxyAuthState = AuthState{};
        SuccessiveFailures = 0;
        AuthFailureCount = 0;
        ThrottleDelayMs = 0;
        InstallFrontEnd(&status_);
    }
    void TearDown() override {
        InstallFrontEnd(nullptr);
        QueueClear();
        MasksClear();
    }

    // Fills slot 0 as the dispatcher does and runs one job to its end, with a deadline.
    void Run(const Item& item) {
        ThreadSlot& s = Slots[0];
        const bool finished = test::RunJob(item);
        ASSERT_TRUE(finished) << "the job did not end in time";
        {
            GlobalLockGuard lock(GlobalLock());
            EXPECT_FALSE(s.busy);
            // Only a connection kept for the next job (keep-alive) outlives its job.
            EXPECT_TRUE(s.connection == nullptr || !s.keptServer.empty());
            EXPECT_EQ(s.fileFd, -1);
        }
        // As the slot's worker does when the retrieval ends.
        CloseKeptConnection(s, true);
    }

    // Takes the queue's head into the slot and runs it, as the dispatcher's next pass would.
    bool RunNextFromQueue(int32_t timeoutMs = 10000) {
        Item item;
        item.timeoutMs = timeoutMs;
        if (!QueueTakeFirst(item.url, item.baseUrl, item.kind, item.retryCount, &item.auth,
                            &item.resumeSize, item.resumeFile)) {
            return false;
        }
        Run(item);
        return true;
    }

    static std::vector<Queued> Queue() {
        std::vector<Queued> items;
        QueueForEach([&](const QueueItem& q) {
            items.push_back({q.url, q.baseUrl, q.kind, q.retryCount, q.resumeSize, q.resumeFile,
                             q.auth ? q.auth->scheme : 0, q.auth ? q.auth->origin : ""});
        });
        return items;
    }

    static std::string ErrorLog() { return test::ReadFileBytes(ErrorLogPath()); }

    std::string Target(const std::string& name) const { return dir_.File(name); }

    Item Picture(const std::string& path) {
        Item item;
        item.url = server_.Url(path);
        return item;
    }
    Item Page(const std::string& path) {
        Item item = Picture(path);
        item.kind = ItemKind::HtmlPage;
        return item;
    }

    test::TempDir dir_;
    HttpTestServer server_;
    StatusHistory status_;
};

// A port on which nothing listens.

}  // namespace kvx::job_test
