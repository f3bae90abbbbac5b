// The retrieval job from request to outcome: what each way out shows, logs and queues, connecting
// directly and through a proxy, aborts, server challenges and redirects. The body transfer's tests
// are in job_body_test.cpp.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/url.h"
#include "job_fixture.h"

namespace kvx::job_test {
namespace {

// A port on which nothing listens.
uint16_t ClosedPort() {
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname then tells
    // which one it chose. Closing the socket gives the port back with no listener on it, so a
    // later connect on the loopback address is refused at once instead of waiting for a time-out.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // In and out parameter: it must hold the buffer's size before the call, and getsockname
    // overwrites it with the length of the address.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The kernel fills in the port in network byte order, while the URLs in these tests need the
    // plain number.
    return ntohs(addr.sin_port);
}

// ---------------------------------------------------------------------------------------------
// Every outcome of a job, with what it shows, logs and queues.

enum class Requeue { Dropped, WithoutResume, WithResume };

// One row of the table: the first fields arrange the job, the rest say what must be seen
// afterwards. The rows are written as positional aggregates, so a new field has to go into each
// row at the same place.
struct Outcome {
    const char* name;
    // Runs after the fixture's SetUp and before the job, so it changes settings that SetUp has
    // just put in place.
    std::function<void(Project&)> setup;
    ScriptedReply reply;
    ItemKind kind;
    // Rows that wait for the time-out to strike use 1000 ms to stay quick; the others use 10000
    // ms, so that a slow machine doesn't turn their outcome into a time-out.
    int32_t timeoutMs;
    std::string status;  // a status line the job shows; "{url}" stands for the item's URL
    // Kept apart from the status because the two can differ: both incomplete transfers name the
    // path in the status line but not in the log.
    std::string log;     // the error-log entry's text after its prefix, or "" for none
    Requeue requeue;
    // Checked against the queued item and, when a resume is expected, against the size of the
    // partial file as well.
    uint32_t resumeSize;
};

// Sends the first sendFirst bytes and then pauses for four seconds. The pause must stay longer
// than the time-out of the rows using it (1000 ms), or the remaining bytes would arrive and the
// job would not give up.
ScriptedReply Stalled(const std::string& bytes, size_t sendFirst) {
    ScriptedReply r;
    r.bytes = bytes;
    r.pieceSize = sendFirst;
    r.pause = std::chrono::milliseconds(4000);
    return r;
}

// Replaces every occurrence, searching from the start again after each replacement; 5 and 8 are
// the lengths of the two placeholders. An inserted text that itself held its placeholder would
// keep the loop going for ever. The row's text is taken by value and stays unchanged.
std::string Fill(std::string text, const std::string& url, const std::string& target) {
    for (size_t at; (at = text.find("{url}")) != std::string::npos;) text.replace(at, 5, url);
    for (size_t at; (at = text.find("{target}")) != std::string::npos;) text.replace(at, 8, target);
    return text;
}

// Calls SetUp and TearDown by hand around each row, so that every outcome starts from fresh
// settings. GoogleTest also calls them once around the whole body, so the fixture has to stand two
// SetUps in a row and two TearDowns in a row.
TEST_F(JobTest, OutcomeTable) {
    auto none = [](Project&) {};
    const std::string tenBytes = "0123456789";
    const std::string lengthTen = Header("HTTP/1.1 200 OK",
                                         "Content-Type: image/jpeg\r\n"
                                         "Content-Length: 10\r\n");
    // The header promises ten bytes, but the reply is cut after the header and five of them. The
    // job therefore sees a body that ends short, not one that stalls, and reports "length: 5,
    // expected: 10".
    ScriptedReply closesEarly = Raw(lengthTen + tenBytes);
    closesEarly.truncateAt = lengthTen.size() + 5;
    ScriptedReply neverAnswers;
    neverAnswers.neverAnswer = true;

    // The table sets apart failures that another try may cure, such as a 500, a missing reply or a
    // file that can't be created, from final ones such as a 404 or a wrong data type, which leave
    // the queue empty. Only the two transfers that had already stored bytes come back with resume
    // information.
    const Outcome rows[] = {
        {"negative reply, retried", none, ScriptedReply::Status("HTTP/1.1 500 Boom"),
         ItemKind::Picture, 10000, "Server returned negative reply: HTTP/1.1 500 Boom",
         "Server returned negative reply: HTTP/1.1 500 Boom", Requeue::WithoutResume, 0},
        {"404, dropped", none, ScriptedReply::Status("HTTP/1.1 404 Not Found"), ItemKind::Picture,
         10000, "Server returned negative reply: HTTP/1.1 404 Not Found",
         "Server returned negative reply: HTTP/1.1 404 Not Found", Requeue::Dropped, 0},
        {"301 not followed", [](Project& p) { p.FollowRedirect301 = false; },
         ScriptedReply::Status("HTTP/1.1 301 Moved", "Location: /y.jpg\r\n"), ItemKind::Picture,
         10000, "Server returned negative reply: HTTP/1.1 301 Moved",
         "Server returned negative reply: HTTP/1.1 301 Moved", Requeue::Dropped, 0},
        {"redirect without Location", none, ScriptedReply::Status("HTTP/1.1 302 Found"),
         ItemKind::Picture, 10000, "Redirection error - server did not specify new URL in reply",
         "Redirection error - server did not specify new URL in reply", Requeue::Dropped, 0},
        {"no status line", none, neverAnswers, ItemKind::Picture, 1000, "Failed to get reply.",
         "Failed to get reply.", Requeue::WithoutResume, 0},
        {"header stalls", none, Stalled("HTTP/1.1 200 OK\r\nContent-Ty", 20), ItemKind::Picture,
         1000, "Failed to get reply.", "Failed to get reply.", Requeue::WithoutResume, 0},
        {"page where a picture was expected", [](Project& p) { p.AllowPictureToHtml = false; },
         ScriptedReply::Ok("<html></html>", "text/html"), ItemKind::Picture, 10000,
         "Data type mismatch: HTML page comes, a picture expected.",
         "Data type mismatch: HTML page comes, a picture expected.", Requeue::Dropped, 0},
        {"picture where a page was expected", [](Project& p) { p.AllowHtmlToPicture = false; },
         ScriptedReply::Ok("GIF89a", "image/gif"), ItemKind::HtmlPage, 10000,
         "Data type mismatch: picture instead of an HTML page; picture type: .gif",
         "Data type mismatch: picture instead of an HTML page; picture type: .gif",
         Requeue::Dropped, 0},
        {"picture too short",
         [](Project& p) {
             // The body has ten bytes and the minimum is eleven, so the picture misses the limit
             // by a single byte.
             p.ExcludeShortPictures = true;
             p.MinPictureBytes = 11;
         },
         ScriptedReply::Ok(tenBytes), ItemKind::Picture, 10000,
         "Content too short (10 bytes); retrieval cancelled.",
         "Content too short (10 bytes); retrieval cancelled.", Requeue::Dropped, 0},
        {"file not created",
         [](Project& p) {
             // A plain file stands where the mirrored folder must go.
             p.RestoreDirectories = true;
             // With RestoreDirectories on, the picture belongs in the folder "sub". Since that
             // name is taken by a plain file, opening anything beneath it fails with the system's
             // "Not a directory".
             test::WriteFileBytes(p.TargetFolder + "/sub", "x");
         },
         ScriptedReply::Ok(tenBytes), ItemKind::Picture, 10000,
         "Couldn't create a file to store {url} ({target}/sub/x.jpg: Not a directory)",
         "Couldn't create a file to store {url} ({target}/sub/x.jpg: Not a directory)",
         Requeue::WithoutResume, 0},
        {"connection broken", none, Stalled(lengthTen + tenBytes, lengthTen.size() + 5),
         ItemKind::Picture, 1000, "Incomplete transfer (connection broken) for /sub/x.jpg",
         "Incomplete transfer (connection broken).", Requeue::WithResume, 5},
        {"wrong length", none, closesEarly, ItemKind::Picture, 10000,
         "Incomplete transfer (wrong length) for /sub/x.jpg",
         "Incomplete transfer (length: 5, expected: 10).", Requeue::WithResume, 5},
    };
    // The checks in this loop are of the non-fatal kind, so one bad row still reaches its clean-up
    // and the rows after it still run.
    for (const Outcome& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        // A server for each row: all rows ask for the same path, and a reply scripted for one row
        // must not answer the next.
        HttpTestServer server;
        row.setup(CurrentProject);
        server.Script("/sub/x.jpg", {row.reply});
        Item item;
        item.url = server.Url("/sub/x.jpg");
        item.kind = row.kind;
        // Starts at 1 so that the expected 2 shows the count being raised, not set to a fixed
        // value.
        item.retryCount = 1;
        item.timeoutMs = row.timeoutMs;
        // Drops lines shown earlier; otherwise a status from the row before could satisfy this
        // row's check.
        status_.Clear();
        Run(item);

        // The URL holds a port and the target folder a path that are known only at run time, so
        // the placeholders are filled here and not in the table.
        const std::string status = Fill(row.status, item.url, dir_.path());
        EXPECT_TRUE(status_.Shown(status)) << "expected status [" << status << "], got:\n"
            << status_.Joined();
        std::string log = ErrorLog();
        if (row.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            // The entry is searched for together with the "): " that ends its prefix and the line
            // end after it, so a longer or shorter message doesn't pass as the expected one.
            const std::string entry = Fill(row.log, item.url, dir_.path());
            EXPECT_NE(log.find("): " + entry + "\n"), std::string::npos)
                << "expected entry " << entry << ", log:\n"
                << log;
        }
        auto queue = Queue();
        if (row.requeue == Requeue::Dropped) {
            EXPECT_TRUE(queue.empty()) << "queued " << (queue.empty() ? "" : queue[0].url);
        } else if (queue.size() != 1) {
            // An ASSERT would return from the whole test here, skipping TearDown, the removal of
            // this row's files and the remaining rows.
            ADD_FAILURE() << "expected one queued item, got " << queue.size();
        } else {
            EXPECT_EQ(queue[0].url, item.url);
            EXPECT_EQ(queue[0].kind, row.kind);
            EXPECT_EQ(queue[0].retryCount, 2) << "the attempt is counted";
            EXPECT_EQ(queue[0].resumeSize, row.resumeSize);
            // A resume needs both halves: the item must name the partial file, and the file must
            // hold exactly the bytes the item claims. In both such rows that is 5 of 10.
            if (row.requeue == Requeue::WithResume) {
                EXPECT_EQ(queue[0].resumeFile, Target("x.jpg"));
                EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")).size(), row.resumeSize);
            } else {
                EXPECT_EQ(queue[0].resumeFile, "");
            }
        }
        // None of these ways out may count as a retrieved picture or page; the next check ties the
        // error count to the log, one error for one entry.
        EXPECT_EQ(ReadStat(CurrentProject.SessionPictures) + ReadStat(CurrentProject.SessionPages),
                  0u);
        EXPECT_EQ(ReadStat(CurrentProject.SessionErrors), row.log.empty() ? 0u : 1u);
        EXPECT_EQ(status_.Lines().back(), "") << "the status line is cleared at the end";
        // The files are removed as well, so that no old log entry or partial picture is found by
        // the next row. "sub" is a plain file in the row that blocks the folder, which is why
        // unlink can remove it; where a name doesn't exist, unlink simply fails and the result is
        // ignored.
        TearDown();
        ::unlink(ErrorLogPath().c_str());
        ::unlink(Target("x.jpg").c_str());
        ::unlink(Target("sub").c_str());
    }
}

// The URL is only a path and baseUrl is left unset, so there is nothing to take a host from. The
// status names the URL while the log entry doesn't, and the item isn't queued for another try.
TEST_F(JobTest, UrlWithoutHostIsDropped) {
    Item item;
    item.url = "/x.jpg";
    Run(item);
    EXPECT_TRUE(status_.Shown("No host in URL: /x.jpg")) << status_.Joined();
    EXPECT_NE(ErrorLog().find("): No host in URL.\n"), std::string::npos) << ErrorLog();
    EXPECT_TRUE(Queue().empty());
}

// Follows one item through all its tries. Run makes the first and queues the item with a count of
// 1, RunNextFromQueue makes the second and third, and with MaxRetries at 3 the item is then not
// queued again.
TEST_F(JobTest, UnreachableServerIsTriedMaxRetriesTimes) {
    CurrentProject.MaxRetries = 3;
    // The partial file really holds three bytes, in agreement with resumeSize below, so the resume
    // information is consistent when the connect fails.
    const std::string partial = Target("part.jpg");
    test::WriteFileBytes(partial, "abc");
    Item item;
    item.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.jpg";
    item.resumeSize = 3;
    item.resumeFile = partial;
    Run(item);
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].retryCount, 1);
    EXPECT_EQ(queue[0].resumeSize, 3u) << "a failed connect keeps the resume information";
    EXPECT_EQ(queue[0].resumeFile, partial);
    EXPECT_TRUE(status_.Shown("Failed to connect to 127.0.0.1")) << status_.Joined();

    // Starts at 1 for the Run call above; the loop counts the further tries until the queue gives
    // no more work.
    int attempts = 1;
    while (RunNextFromQueue()) ++attempts;
    EXPECT_EQ(attempts, 3);
    std::string log = ErrorLog();
    size_t entries = 0;
    // Moving one character past each hit keeps the search from finding the same entry again. Three
    // hits mean one log entry for each try.
    for (size_t at = 0;
         (at = log.find("): Failed to connect to 127.0.0.1\n", at)) != std::string::npos; ++at) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << log;
}

// Checks that a connect that fails is counted in SuccessiveFailures when CheckDisconnect is on.
TEST_F(JobTest, FailedConnectCountsTowardsDisconnection) {
    CurrentPreferences.CheckDisconnect = true;
    Item item;
    item.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.jpg";
    item.timeoutMs = -1;  // an abort already ordered cuts the five-second pause short
    auto start = std::chrono::steady_clock::now();
    Run(item);
    // The limit lies below the five-second pause, so the test fails if the abort doesn't shorten
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(SuccessiveFailures.load(), 1u);
}

// Compares the complete list of status lines, so an added, missing or reordered phase fails the
// test. The ten-byte body gives a single progress line, "10 of 10: 100.00%", and the last entry is
// the clearing of the status.
TEST_F(JobTest, PhasesInOrder) {
    server_.Script("/x.jpg", {ScriptedReply::Ok("0123456789")});
    Item item = Picture("/x.jpg");
    Run(item);
    const std::vector<std::string> expected = {
        "Retrieving " + item.url, "Connecting to 127.0.0.1", "Requesting /x.jpg", "Getting reply",
        "Parsing reply", "Reading /x.jpg", "Retrieving (10 of 10: 100.00%) /x.jpg", "Quitting",
        ""};
    EXPECT_EQ(status_.Lines(), expected) << status_.Joined();
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), "0123456789");
    EXPECT_EQ(Slots[0].retryCount, 1) << "the attempt is counted";
}

TEST_F(JobTest, ThroughAProxyOnlyTheProxyIsContacted) {
    CurrentPreferences.UseProxy = true;
    // The fixture's own server plays the proxy. The item's host ends in .invalid, a reserved
    // domain that never resolves, so the picture can arrive only if the job leaves the name to the
    // proxy.
    CurrentPreferences.ProxyUrl = "127.0.0.1";
    CurrentPreferences.ProxyPort = server_.port();
    // Scripted under the full URL, because a request to a proxy carries the absolute URL in its
    // request line instead of just the path.
    server_.Script("http://pictures.invalid/x.jpg", {ScriptedReply::Ok("JPEG")});
    Item item;
    item.url = "http://pictures.invalid/x.jpg";
    Run(item);
    ASSERT_EQ(server_.Requests().size(), 1u);
    // rfind with position 0 tests only the start of the text, so a result of 0 means that the
    // request begins with this line.
    EXPECT_EQ(server_.Requests()[0].rfind("GET http://pictures.invalid/x.jpg HTTP/1.1\r\n", 0), 0u)
        << server_.Requests()[0];
    EXPECT_TRUE(status_.Shown("Connecting to 127.0.0.1")) << status_.Joined();
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), "JPEG");
}

// The job runs on the test's thread and blocks in Run, so the abort has to come from a second
// thread, under the lock that guards the slots.
TEST_F(JobTest, AbortEndsAStalledTransferAsBroken) {
    const std::string head = Header("HTTP/1.1 200 OK",
                                    "Content-Type: image/jpeg\r\n"
                                    "Content-Length: 10\r\n");
    ScriptedReply stalled;
    stalled.bytes = head + "0123456789";
    // The first piece carries the header and five body bytes; the rest would follow only after 20
    // seconds, long after the test's limit.
    stalled.pieceSize = head.size() + 5;
    stalled.pause = std::chrono::seconds(20);
    server_.Script("/x.jpg", {stalled});

    // Polls for at most 1000 times 10 ms, about ten seconds, and then orders the abort in any
    // case, so the thread always ends and the join can't hang on it.
    std::thread watchdog([this] {
        // Abort as the watchdog does once the first five bytes have been shown.
        for (int i = 0; i < 1000 && !status_.Shown("Retrieving (5 of 10: 50.00%) /x.jpg"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Held across the pointer checks and the writes, so that the slot's connection can't be
        // taken away in between by code that holds the same lock.
        GlobalLockGuard lock(GlobalLock());
        // Both places are set: the slot's value is handed to the socket after connecting, so a
        // transfer already under way notices only the socket's own value.
        Slots[0].timeoutMs = -1;
        if (Slots[0].connection && Slots[0].connection->socket)
            Slots[0].connection->socket->timeoutMs = -1;
    });
    auto start = std::chrono::steady_clock::now();
    Run(Picture("/x.jpg"));  // its own time-out is ten seconds
    // Must come before any ASSERT: returning with the thread still joinable would end the program,
    // and the thread uses the fixture through its captured pointer.
    watchdog.join();
    // Eight seconds is less than the item's own time-out of ten, so passing shows that the abort
    // ended the transfer and not the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(status_.Shown("Incomplete transfer (connection broken) for /x.jpg"))
        << status_.Joined();
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    // The five bytes received before the abort stay usable for a resume.
    EXPECT_EQ(queue[0].resumeSize, 5u);
}

// The slot's -1 reaches the socket after connecting, so the send (the first wait) fails.
TEST_F(JobTest, AbortOrderedBeforeConnectingFailsTheSend) {
    // A good reply is scripted, so the abort is the one thing that can make this job fail.
    server_.Script("/x.jpg", {ScriptedReply::Ok("0123456789")});
    Item item = Picture("/x.jpg");
    item.timeoutMs = -1;
    auto start = std::chrono::steady_clock::now();
    Run(item);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(status_.Shown("Failed to send request.")) << status_.Joined();
    EXPECT_NE(ErrorLog().find("): Failed to send request.\n"), std::string::npos) << ErrorLog();
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    // Nothing was received, so there is nothing to resume, yet the try is counted like any other
    // failure.
    EXPECT_EQ(queue[0].resumeSize, 0u);
    EXPECT_EQ(queue[0].retryCount, 1);
}

// ---------------------------------------------------------------------------------------------
// Authentication

TEST_F(JobTest, ChallengeIsAnsweredOnTheNextAttemptWithoutUsingOneUp) {
    // Runs the exchange in two jobs. The first gets the 401, logs no error and queues the item
    // with the challenge's scheme and origin; the second, taken from the queue, sends the login
    // and stores the picture.
    CurrentProject.SiteUrl = server_.Url("/x@.jpg");
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = "ann";
    CurrentProject.AuthPassword = "secret";
    server_.Script("/x.jpg", {ScriptedReply::Status("HTTP/1.1 401 Unauthorized",
                                                    "WWW-Authenticate: Basic realm=\"pics\"\r\n"),
                              ScriptedReply::Ok("JPEGDATA")});
    Item item = Picture("/x.jpg");
    // With a count above zero, an unchanged 2 in the queue shows that the challenge neither used
    // up a try nor reset the count.
    item.retryCount = 2;
    Run(item);
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].retryCount, 2);
    EXPECT_EQ(queue[0].authScheme, 1);
    // Host and port together identify the server that sent the challenge; the next test relies on
    // both parts.
    EXPECT_EQ(queue[0].authOrigin, "127.0.0.1:" + std::to_string(server_.port()));

    ASSERT_TRUE(RunNextFromQueue());
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The login is configured from the start but is not sent until the server asks for it.
    EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
    // The line ends on both sides make this match one whole header field, with login and password
    // joined by a colon as Basic authentication wants.
    EXPECT_NE(requests[1].find("\r\nAuthorization: Basic " + Base64Encode("ann:secret") + "\r\n"),
              std::string::npos)
        << requests[1];
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), "JPEGDATA");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
}

// Puts a stored challenge into the item directly, without a 401. Only an origin equal in host and
// port gets the login; another host, another port or an empty origin sends the request without it,
// so credentials don't reach a server that never asked.
TEST_F(JobTest, ChallengeIsAnsweredOnlyForTheServerThatSentIt) {
    CurrentProject.SiteUrl = server_.Url("/x@.jpg");
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = "ann";
    CurrentProject.AuthPassword = "secret";
    // A default reply serves all four cases, which ask for the same path one after the other.
    server_.ScriptDefault(ScriptedReply::Ok("JPEGDATA"));
    const std::string here = "127.0.0.1:" + std::to_string(server_.port());
    struct Case {
        std::string origin;
        bool answered;
    } cases[] = {{here, true},
                 {"127.0.0.2:" + std::to_string(server_.port()), false},
                 {"127.0.0.1:1", false},
                 {"", false}};
    for (const Case& c : cases) {
        Item item = Picture("/x.jpg");
        item.auth.scheme = 1;
        item.auth.realm = "pics";
        item.auth.origin = c.origin;
        Run(item);
        // The request list grows from case to case, so the last entry belongs to the job just run.
        std::string request = server_.Requests().back();
        EXPECT_EQ(request.find("Authorization: Basic") != std::string::npos, c.answered)
            << "challenge from '" << c.origin << "', request:\n"
            << request;
        ::unlink(Target("x.jpg").c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Redirects

TEST_F(JobTest, RedirectQueuesTheTargetWithKindAndRetryCount) {
    // A redirect isn't followed within the same job: the target goes into the queue as an item of
    // its own. That is why this Location can name a server that the test never contacts.
    server_.Script("/a.jpg", {ScriptedReply::Status("HTTP/1.1 301 Moved Permanently",
                                                    "Location: http://127.0.0.1:9/b.jpg\r\n")});
    server_.Script("/rel/a.jpg",
                   {ScriptedReply::Status("HTTP/1.1 302 Found", "Location: /c.jpg\r\n")});
    Item item = Picture("/a.jpg");
    // Expected as 2 in the queue: unlike a server challenge, a redirect does count as a try.
    item.retryCount = 1;
    Run(item);
    EXPECT_TRUE(status_.Shown("Parsing reply"));
    EXPECT_TRUE(ErrorLog().empty());

    // A relative item URL with a relative Location still finds its target.
    Item relative;
    // Against the base .../index.html this becomes /rel/a.jpg, the path scripted above.
    relative.url = "rel/a.jpg";
    relative.baseUrl = server_.Url("/index.html");
    relative.kind = ItemKind::HtmlPage;
    Run(relative);

    auto queue = Queue();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].url, "http://127.0.0.1:9/b.jpg");
    // The base of the new item is the URL that sent the redirect, so that a relative Location can
    // be resolved later.
    EXPECT_EQ(queue[0].baseUrl, item.url);
    EXPECT_EQ(queue[0].kind, ItemKind::Picture);
    EXPECT_EQ(queue[0].retryCount, 2);
    // The Location is queued as the server sent it; only MakeFullUrl, with the queued base, turns
    // it into a complete URL.
    EXPECT_EQ(queue[1].url, "/c.jpg");
    EXPECT_EQ(queue[1].kind, ItemKind::HtmlPage);
    std::string full;
    ASSERT_TRUE(MakeFullUrl(full, queue[1].url, queue[1].baseUrl));
    EXPECT_EQ(full, server_.Url("/c.jpg"));
    EXPECT_EQ(server_.RequestCount("/a.jpg"), 1u);
}

}  // namespace
}  // namespace kvx::job_test
