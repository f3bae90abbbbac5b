// A gallery of today retrieved from Debian's nginx with a CDN beside it (the scripted loopback
// server): a <picture> with avif and webp sources, srcset, a protocol-relative CDN link, a data:
// thumbnail, a 308 to the CDN, a 307, a script that names its picture in Content-Disposition, and
// limit_req answering 429 with Retry-After: 2. Every picture arrives once, and nginx logs no
// request during a wait it asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "model/queue.h"
#include "engine/retrieval_control.h"
#include "model/project.h"
#include "model/project_file.h"
#include "platform/settings_store.h"
#include "support/http_test_server.h"
#include "support/nginx_server.h"
#include "support/retrieval_helpers.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpTestServer;
using test::NginxServer;
using test::ScriptedReply;

// One answered GET as nginx logged it. Parse keeps the entries in the order of the log, and the
// last loop of the test relies on that order when it measures the time from a 429 to what came
// after it.
struct Logged {
    int status = 0;
    std::string target;
    double at = 0;  // seconds, nginx's $msec
};

// The access log's lines as status, request target and time.
std::vector<Logged> Parse(const std::string& log) {
    std::vector<Logged> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line without a line break is still read: end becomes the size of the log, start
        // goes one past it, and the loop ends.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        Logged l;
        l.status = std::atoi(line.c_str());
        // The status has to stand first on the line, as atoi reads from its start. A line such as
        // 200 "GET /img/cat.webp HTTP/1.1" t=12.345 gives 200, /img/cat.webp and 12.345: the
        // offset 5 skips the quote, GET and the blank, the offset 3 skips the blank and t=. A line
        // without either mark is left out.
        size_t get = line.find("\"GET ");
        size_t t = line.find(" t=");
        if (get == std::string::npos || t == std::string::npos) continue;
        l.target = line.substr(get + 5, line.find(' ', get + 5) - get - 5);
        l.at = std::atof(line.c_str() + t + 3);
        lines.push_back(l);
    }
    return lines;
}

// Lists the files directly in the folder, not those in subfolders. The names are sorted because
// directory iteration has no fixed order and the test compares the result with a sorted list.
std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class TodaysGalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp here and the test body does not run, but googletest still calls
        // TearDown, so the steps there must also work when no retrieval was started.
        if (!NginxServer::Installed()) {
            GTEST_SKIP() << NginxServer::kBinary << " is not installed (scripts/setup installs it)";
        }
        NewProject();
        ClearAbortReason();
        StopRequested = false;
        SetRetrieverForTests({});
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        Project& p = CurrentProject;
        p.TargetFolder = target.path();
        p.FileName = dir.File("gallery.kvx");
        p.RestoreDirectories = false;
        p.TimeoutMinutes = 1;
        p.MaxRetries = 5;
        // One thread: no request of the site is on its way when its 429 arrives.
        p.NumThreads = 1;
    }
    void TearDown() override {
        // A retrieval can still be running when an assertion ended the test early. It is ended
        // before the queue and the preferences are reset, since its threads could still be using
        // them.
        EXPECT_TRUE(test::EndLeftoverRetrieval());
        WaitForAutosave();
        QueueClear();
        CurrentPreferences = UserPreferences{};
    }
    // The project file goes into dir, so that the listing of target holds only what the retrieval
    // wrote there.
    test::TempDir dir, target;
    test::ScriptedDialogs dialogs;
};

TEST_F(TodaysGalleryTest, EveryPictureOnceAndNoRequestDuringTheWait) {
    HttpTestServer cdn;
    const std::string cdnHost = "127.0.0.1:" + std::to_string(cdn.port());
    for (const char* name : {"/c/hero.webp", "/c/banner.webp"}) {
        // Each body names its server and path, so the bytes of a stored file show later which
        // reply they came from.
        cdn.Script(name, {ScriptedReply::Ok(std::string("cdn ") + name, "image/webp")});
    }

    NginxServer nginx;
    // Each source and the img give their own largest candidate: cat-2x.avif, cat.webp and
    // cat-800.jpg. The last is also the target of the anchor, so it is named twice on one page and
    // again on the second page, yet must be fetched once.
    const std::string page =
        "<html><body><picture>\n"
        "  <source type=\"image/avif\" srcset=\"/img/cat.avif 1x, /img/cat-2x.avif 2x\">\n"
        "  <source type=\"image/webp\" srcset=\"/img/cat.webp\">\n"
        "  <img src=\"/img/cat.jpg\" srcset=\"/img/cat-400.jpg 400w, /img/cat-800.jpg 800w\">\n"
        "</picture>\n"
        "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" alt=\"thumbnail\">\n"
        "<img src=\"//" + cdnHost + "/c/hero.webp\">\n"
        "<a href=\"/img/cat-800.jpg\">the large one</a>\n"
        "<img src=\"/moved/banner.webp\"> <img src=\"/old/dog.jpg\">\n"
        "<img src=\"/show.php?id=7\">\n"
        "<a href=\"javascript:void(0)\">x</a> <a href=\"#top\">top</a>\n"
        "</body></html>\n";
    nginx.AddFile("gallery1.html", page);
    nginx.AddFile("gallery2.html", page);  // a second page showing the same pictures
    for (const char* name : {"img/cat-2x.avif", "img/cat.webp", "img/cat-800.jpg", "img/cat.avif",
                             "img/cat.jpg", "img/cat-400.jpg", "pics/dog.jpg", "show.bin"}) {
        nginx.AddFile(name, std::string("nginx ") + name);
    }
    // The zone's key is the server name, which is the same for each request, so all of /img/
    // shares one allowance of one request a second. No burst is given, so a picture asked for
    // right after another is refused. nginx accepts this directive only at the http level.
    nginx.AddHttpDirectives("    limit_req_zone $server_name zone=pictures:1m rate=1r/s;\n");
    // Without always, nginx would add Retry-After only to certain success and redirect replies and
    // leave it off the 429. Without limit_req_status the refusal would be a 503. The location of
    // show.php matches whatever the query is, as nginx compares the path alone.
    nginx.AddServerDirectives(
        "        location /img/ { limit_req zone=pictures; limit_req_status 429;\n"
        "            add_header Retry-After 2 always; }\n"
        "        location = /moved/banner.webp { return 308 http://" + cdnHost +
        "/c/banner.webp; }\n"
        "        location = /old/dog.jpg { return 307 /pics/dog.jpg; }\n"
        "        location = /show.php { default_type image/jpeg;\n"
        "            add_header Content-Disposition 'attachment; filename=\"shown.jpg\"';\n"
        "            try_files /show.bin =404; }\n");
    std::string error;
    ASSERT_TRUE(nginx.Start(error)) << error;
    // The counter takes the place of the @ and stops before the stop value, so 1 and 3 give
    // gallery1.html and gallery2.html.
    CurrentProject.SiteUrl = nginx.Url("/gallery@.html");
    CurrentProject.Counter = 1;
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 3;
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(JoinRetrievalManager(120s));

    // Complete, each picture once, the largest candidates only, the script's picture by name.
    EXPECT_EQ(FilesUnder(target.path()),
              (std::vector<std::string>{"Error.log", "banner.webp", "cat-2x.avif", "cat-800.jpg",
                                        "cat.webp", "dog.jpg", "hero.webp", "shown.jpg"}));
    // The bytes prove the route: hero.webp came over the protocol-relative link, banner.webp from
    // the CDN after the 308, and shown.jpg holds show.bin under the name given by the header.
    EXPECT_EQ(test::ReadFileBytes(target.File("cat-2x.avif")), "nginx img/cat-2x.avif");
    EXPECT_EQ(test::ReadFileBytes(target.File("hero.webp")), "cdn /c/hero.webp");
    EXPECT_EQ(test::ReadFileBytes(target.File("banner.webp")), "cdn /c/banner.webp");
    EXPECT_EQ(test::ReadFileBytes(target.File("shown.jpg")), "nginx show.bin");
    EXPECT_EQ(cdn.RequestCount("/c/hero.webp"), 1u);
    EXPECT_EQ(cdn.RequestCount("/c/banner.webp"), 1u);

    const std::vector<Logged> log = Parse(nginx.AccessLog());
    int busy = 0;
    for (const Logged& l : log) {
        // These marks would show up in a target if a link had been wrongly taken for a path on
        // this server, such as //host/c/hero.webp requested from nginx instead of the CDN.
        EXPECT_EQ(l.target.find("data:"), std::string::npos) << l.target;
        EXPECT_EQ(l.target.find("//"), std::string::npos) << l.target;
        EXPECT_EQ(l.target.find("javascript"), std::string::npos) << l.target;
        for (const char* small : {"/img/cat.avif", "/img/cat.jpg", "/img/cat-400.jpg"}) {
            EXPECT_NE(l.target, small) << "a smaller candidate was fetched";
        }
    }
    for (const char* name : {"/img/cat-2x.avif", "/img/cat.webp", "/img/cat-800.jpg",
                             "/moved/banner.webp", "/old/dog.jpg", "/pics/dog.jpg"}) {
        int ok = 0;
        // Refused attempts are not counted, so a picture that got a 429 and then a 200 counts as
        // one. A redirect counts under its old path and its destination under its own.
        for (const Logged& l : log) ok += l.target == name && l.status != 429;
        EXPECT_EQ(ok, 1) << name;
    }
    // After each 429 nginx saw nothing for two seconds (its clock, its log).
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].status != 429) continue;
        ++busy;
        // Each later request is compared, not just the next one, and whatever its target: the wait
        // holds for the whole server. The limit is 1.999 rather than 2 because the logged times
        // have only millisecond resolution.
        for (size_t j = i + 1; j < log.size(); ++j) {
            EXPECT_GE(log[j].at - log[i].at, 1.999)
                << log[j].target << " came " << log[j].at - log[i].at << " s after a 429";
        }
    }
    // Without a single 429 the loop above would have compared nothing and the test would pass
    // without having tried the wait.
    EXPECT_GE(busy, 1) << "limit_req never answered 429:\n" << nginx.AccessLog();
}

}  // namespace
}  // namespace kvx
