// The retrieval job's body transfer: reading to the length or the close, resume, chunked and coded
// bodies, type conversion, short pictures and a file that does not take every byte. Apart from
// job_test.cpp, which covers the request and the reply's outcome.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "support/file_size_limit.h"

namespace kvx::job_test {
namespace {

// ---------------------------------------------------------------------------------------------
// Bodies

TEST_F(JobTest, BodyWithoutLengthIsReadUntilCloseAndCounted) {
    // The header names no length, so only the server's close can end the body. It holds four line
    // ends (status line, Content-Type, Connection and the empty line), which is where the 2 * 4
    // bytes taken off in the byte count below come from.
    const std::string head = Header("HTTP/1.0 200 OK", "Content-Type: image/jpeg\r\n");
    const std::string body = Noise(5000);
    server_.Script("/x.jpg", {Raw(head + body)});
    Run(Picture("/x.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), body);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_EQ(ReadStat(CurrentProject.TotalPictures), 1u);
    // With no length announced there is no total to show, so the status line carries the plain
    // count instead of the "of ... %" form that a transfer with a known total gets.
    EXPECT_TRUE(status_.Shown("Retrieving (5000) /x.jpg")) << status_.Joined();
    EXPECT_TRUE(status_.Shown("Quitting"));
    // Status line and header fields count without their line ends; the body in full.
    EXPECT_EQ(ReadStat(CurrentProject.SessionBytes), head.size() - 2 * 4 + body.size());
    // A close is the regular end of a body without a length, so the job must not treat it as a
    // broken transfer and queue the picture again.
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(ErrorLog().empty());
}

TEST_F(JobTest, SwitchedOffLengthReadsUntilClose) {
    // With the switch off, the length in the reply is ignored and the transfer falls back to
    // reading until the close. The status line shows that: "(10)" without a total.
    CurrentProject.ParseContentLength = false;
    server_.Script("/x.jpg", {ScriptedReply::Ok("0123456789")});
    Run(Picture("/x.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), "0123456789");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(status_.Shown("Retrieving (10) /x.jpg")) << status_.Joined();
}

TEST_F(JobTest, ServerThatKeepsTheConnectionOpen) {
    // All ten bytes arrive, then the server waits long before it closes.
    ScriptedReply open = ScriptedReply::Ok("0123456789");
    // One piece as large as the whole reply puts the pause after the last byte. With smaller
    // pieces the pause would fall inside the reply, and the job would rightly still be waiting for
    // data.
    open.pieceSize = open.bytes.size();
    open.pause = std::chrono::milliseconds(8000);
    // A default reply serves both paths requested below, so the two runs differ only in the
    // preference.
    server_.ScriptDefault(open);

    CurrentPreferences.CloseConnectionBySelf = true;
    auto start = std::chrono::steady_clock::now();
    Run(Picture("/a.jpg"));
    // Five seconds lies between an immediate finish and the server's pause of eight, so a job that
    // waits for the server to close fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(Queue().empty());

    // Without it too: a body at its length is whole, and the job closes the connection itself.
    CurrentPreferences.CloseConnectionBySelf = false;
    start = std::chrono::steady_clock::now();
    Run(Picture("/b.jpg"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(JobTest, ResumeContinuesTheFileWhenTheRangeFits) {
    // Different seeds give the halves different bytes. A transfer that wrote the second half over
    // the first, or fetched the first half twice, would therefore fail the file comparison.
    const std::string first = Noise(100, 1), rest = Noise(100, 2);
    const std::string partial = Target("x.jpg");
    test::WriteFileBytes(partial, first);
    std::string head = Header("HTTP/1.1 206 Partial Content",
                              "Content-Type: image/jpeg\r\nContent-Length: 100\r\n"
                              "Content-Range: bytes 100-199/200\r\nX-Pad: ");
    // Pad the header to whole 50-byte pieces so that the body arrives 50 bytes at a time.
    head.insert(head.size() - std::string("\r\nConnection: close\r\n\r\n").size(),
                std::string((50 - head.size() % 50) % 50, 'p'));
    // The expected status line depends on this: if the header ended inside a piece, the first body
    // read would not bring exactly 50 bytes and "150 of 200" might never be shown.
    ASSERT_EQ(head.size() % 50, 0u);
    ScriptedReply reply = Raw(head + rest);
    reply.pieceSize = 50;
    // The pause keeps the two body pieces apart, so that the job reads and reports the first
    // before the second arrives.
    reply.pause = std::chrono::milliseconds(60);
    server_.Script("/x.jpg", {reply});

    Item item = Picture("/x.jpg");
    // The resume size must equal the length of the partial file: it becomes the start of the
    // requested range, and the reply's bytes are appended from there.
    item.resumeSize = 100;
    item.resumeFile = partial;
    Run(item);
    EXPECT_NE(server_.Requests().at(0).find("\r\nRange: bytes=100-\r\n"), std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(partial), first + rest);
    // Progress includes the bytes already on disk: 100 from the file plus the first piece of 50
    // make 150, and 150 of 200 is 75.00%.
    EXPECT_TRUE(status_.Shown("Retrieving (150 of 200: 75.00%) /x.jpg")) << status_.Joined();
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(JobTest, ResumeRefusedStartsTheFileOver) {
    const std::string partial = Target("x.jpg");
    test::WriteFileBytes(partial, Noise(100, 1));
    const std::string whole = Noise(200, 3);
    // The job asks for bytes from 100 on, but this range starts at 0. Appending the body to the
    // 100 bytes on disk would give a 300-byte file with a wrong beginning.
    server_.Script("/x.jpg",
                   {ScriptedReply::Ok(whole, "image/jpeg", "Content-Range: bytes 0-199/200\r\n")});
    Item item = Picture("/x.jpg");
    item.resumeSize = 100;
    item.resumeFile = partial;
    Run(item);
    EXPECT_NE(ErrorLog().find("): Could not resume file " + partial + "\n"), std::string::npos)
        << ErrorLog();
    EXPECT_EQ(test::ReadFileBytes(partial), whole) << "the partial file makes room";
    // The whole body takes the partial file's own name; no numbered second copy may appear beside
    // it.
    EXPECT_FALSE(std::filesystem::exists(Target("x_01.jpg")));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
}

TEST_F(JobTest, ChunkedBodies) {
    // Complete: one chunk of five bytes, then the last chunk.
    server_.Script("/a.jpg", {Raw(Header("HTTP/1.1 200 OK",
                                         "Content-Type: image/jpeg\r\n"
                                         "Transfer-Encoding: chunked\r\n") +
                                  "5\r\nhello\r\n0\r\n\r\n")});
    Run(Picture("/a.jpg"));
    // The size lines and line ends of the chunks are framing: they must reach neither the file nor
    // the count of 5 in the status line.
    EXPECT_EQ(test::ReadFileBytes(Target("a.jpg")), "hello");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(status_.Shown("Retrieving (5) /a.jpg")) << status_.Joined();
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();

    // Broken: the connection closes after a chunk, without the last one.
    server_.Script("/b.jpg", {Raw(Header("HTTP/1.1 200 OK",
                                         "Content-Type: image/jpeg\r\n"
                                         "Transfer-Encoding: chunked\r\n") +
                                  "5\r\nhello\r\n")});
    Run(Picture("/b.jpg"));
    // The count stays at the 1 left by /a.jpg. Without a total length, the missing zero-size chunk
    // is the only sign that the body was cut.
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u) << "a cut chunked body is not whole";
    EXPECT_NE(ErrorLog().find("): Incomplete transfer (connection broken).\n"), std::string::npos)
        << ErrorLog();
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].resumeSize, 0u) << "a chunked body names no range to continue";
    EXPECT_FALSE(std::filesystem::exists(Target("b.jpg"))) << "nor is its file kept";
}

TEST_F(JobTest, TypeConversionBothWays) {
    server_.Script("/p.jpg",
                   {ScriptedReply::Ok("<html><img src=\"pics/one.jpg\"></html>", "text/html")});
    server_.Script("/page.html", {ScriptedReply::Ok("GIF89a-data", "image/gif")});

    // Requested as a picture, answered as text/html: the reply's type decides, so the body is
    // scanned for links and counted as a page.
    Run(Picture("/p.jpg"));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPages), 1u);
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    // The link is queued as written in the page, with the page's address beside it as the base for
    // resolving it later.
    EXPECT_EQ(queue[0].url, "pics/one.jpg");
    EXPECT_EQ(queue[0].baseUrl, server_.Url("/p.jpg"));
    EXPECT_FALSE(::access(Target("p.jpg").c_str(), F_OK) == 0) << "a page is not stored";

    // The opposite case: a link taken for a page turns out to be a GIF, so it is stored under its
    // own name. The link queued above does not interfere, because Run takes its item directly and
    // not from the queue.
    Run(Page("/page.html"));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_EQ(test::ReadFileBytes(Target("page.html")), "GIF89a-data");
    // The job changes the kind in the slot itself, from the HtmlPage it was started with.
    EXPECT_EQ(Slots[0].kind, ItemKind::Picture);
}

TEST_F(JobTest, ShortPicturesAreJudgedByTheAnnouncedLength) {
    CurrentProject.ExcludeShortPictures = true;
    // The bound is inclusive: 999 announced bytes are refused and 1000 are accepted. The third
    // case has a body of only 5 bytes but announces no length, so there is nothing to judge it by
    // and it is stored.
    CurrentProject.MinPictureBytes = 1000;
    struct Case {
        const char* path;
        ScriptedReply reply;
        bool stored;
    } cases[] = {
        {"/999.jpg", ScriptedReply::Ok(std::string(999, 'a')), false},
        {"/1000.jpg", ScriptedReply::Ok(std::string(1000, 'b')), true},
        {"/unknown.jpg",
         Raw(Header("HTTP/1.0 200 OK", "Content-Type: image/jpeg\r\n") + std::string(5, 'c')),
         true},
    };
    for (const Case& c : cases) {
        server_.Script(c.path, {c.reply});
        Run(Picture(c.path));
        // The + 1 skips the leading slash of the path to get the file name.
        bool stored = ::access(Target(c.path + 1).c_str(), F_OK) == 0;
        EXPECT_EQ(stored, c.stored) << c.path;
    }
    EXPECT_NE(ErrorLog().find("Content too short (999 bytes); retrieval cancelled."),
              std::string::npos);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);
}

// ---------------------------------------------------------------------------------------------
// Coded bodies

TEST_F(JobTest, CodedPagesAreScannedDecoded) {
    // The padding spreads the links over the decoded page: the first tag starts at byte 3006 and
    // the last at 9039. Finding c.jpg shows that decoding and scanning went on to the end of the
    // page.
    std::string page = "<html>" + std::string(3000, ' ') + "<img src=\"a.jpg\"><a href=\"b.jpg\">";
    page += std::string(6000, 'x') + "<img src=\"c.jpg\"></html>";
    // Servers send two formats under the name "deflate": with the zlib wrapper (positive window
    // bits) and as a bare stream (negative). Both must decode, which is why that coding appears
    // twice.
    struct Case {
        const char* coding;
        std::string body;
    } cases[] = {{"gzip", Gzip(page)},
                 {"deflate", Compress(page, MAX_WBITS)},
                 {"deflate", Compress(page, -MAX_WBITS)}};
    int n = 0;
    for (const Case& c : cases) {
        // Links from the previous case would otherwise still be in the queue and spoil the exact
        // comparison below.
        QueueClear();
        std::string path = "/p" + std::to_string(n++) + ".html";
        server_.Script(path,
                       {ScriptedReply::Ok(c.body, "text/html",
                                          std::string("Content-Encoding: ") + c.coding + "\r\n")});
        Run(Page(path));
        std::vector<std::string> urls;
        for (const auto& q : Queue()) urls.push_back(q.url);
        EXPECT_EQ(urls, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"})) << path;
    }
    EXPECT_EQ(ReadStat(CurrentProject.SessionPages), 3u);
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(JobTest, CodedPicturesAreStoredDecodedAndNeverResumed) {
    // The run of 'z' compresses well and the noise does not, so the coded body is long enough for
    // several chunks and yet clearly shorter than the 40000 decoded bytes. Storing the coded bytes
    // or stopping at the coded length would show.
    const std::string picture = Noise(20000) + std::string(20000, 'z');
    const std::string coded = Gzip(picture);
    server_.Script("/ok.jpg",
                   {ScriptedReply::Ok(coded, "image/jpeg", "Content-Encoding: gzip\r\n")});
    Run(Picture("/ok.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("ok.jpg")), picture);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);

    // Chunked and coded at once.
    std::string chunked;
    // Chunks are cut every 3000 bytes without regard to the gzip stream, so the decoder must carry
    // its state across them. Sizes are written in hex as chunking requires: 3000 becomes "bb8",
    // and the last piece is usually shorter.
    for (size_t at = 0; at < coded.size(); at += 3000) {
        std::string piece = coded.substr(at, 3000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    server_.Script("/chunked.jpg", {Raw(Header("HTTP/1.1 200 OK",
                                               "Content-Type: image/jpeg\r\n"
                                               "Content-Encoding: gzip\r\n"
                                               "Transfer-Encoding: chunked\r\n") +
                                        chunked + "0\r\n\r\n")});
    Run(Picture("/chunked.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("chunked.jpg")), picture);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);

    // Cut short: broken, and queued again without resume information.
    ScriptedReply cut = ScriptedReply::Ok(coded, "image/jpeg", "Content-Encoding: gzip\r\n");
    // Half the coded length is taken off the end, so the header and about the first half of the
    // body are sent while the announced length still covers all of it.
    cut.truncateAt = cut.bytes.size() - coded.size() / 2;
    server_.Script("/cut.jpg", {cut});
    Run(Picture("/cut.jpg"));
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    // The file would hold decoded bytes, while a range counts coded ones, so its size gives no
    // offset from which the server could continue.
    EXPECT_EQ(queue[0].resumeSize, 0u);
    EXPECT_EQ(queue[0].resumeFile, "");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);

    // Resume information meets a coded reply: the partial file is not continued.
    QueueClear();
    const std::string partial = Target("again.jpg");
    test::WriteFileBytes(partial, picture.substr(0, 100));
    server_.Script("/again.jpg", {ScriptedReply::Ok(coded, "image/jpeg",
                                                    "Content-Encoding: gzip\r\n"
                                                    "Content-Range: bytes 100-199/200\r\n")});
    Item item = Picture("/again.jpg");
    item.resumeSize = 100;
    item.resumeFile = partial;
    Run(item);
    EXPECT_NE(ErrorLog().find("Could not resume file " + partial), std::string::npos);
    // The reply's range does not fit its length: it is a whole body, which takes the file's place.
    EXPECT_EQ(test::ReadFileBytes(partial), picture) << "the partial file is not continued";
}

TEST_F(JobTest, CorruptCodedBodyIsNotCounted) {
    std::string coded = Gzip(Noise(3000));
    // XOR with a nonzero value is certain to change both bytes. They lie in the middle of the
    // coded data, well past the gzip header.
    coded[coded.size() / 2] ^= 0x55;
    coded[coded.size() / 2 + 1] ^= 0x55;
    coded.resize(coded.size() - 4);  // the length check alone may not catch a flipped byte
    // The reply is built after the damage, so its length matches what is sent. The transfer itself
    // is complete and only decoding fails, which leads to "Corrupt body" and not to "Incomplete
    // transfer".
    server_.Script("/x.jpg",
                   {ScriptedReply::Ok(coded, "image/jpeg", "Content-Encoding: gzip\r\n")});
    Run(Picture("/x.jpg"));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 0u);
    EXPECT_NE(ErrorLog().find("): Corrupt body; retrieval cancelled.\n"), std::string::npos)
        << ErrorLog();
    EXPECT_TRUE(Queue().empty()) << "the same bytes would come again";
    EXPECT_FALSE(std::filesystem::exists(Target("x.jpg")));
}

// ---------------------------------------------------------------------------------------------
// A picture file that does not take every byte

TEST_F(JobTest, FailedWriteIsABrokenTransferResumedFromTheBytesOnDisk) {
    // The disk stops in the middle of a full gathering buffer, or in the last bytes, which reach
    // the file only when the transfer ends.
    constexpr rlim_t kLimit = 40000;
    for (size_t size : {size_t{100000}, size_t{50000}}) {
        SCOPED_TRACE(size);
        const std::string name = "x" + std::to_string(size) + ".jpg";
        const std::string picture = Noise(size);
        server_.Script("/" + name, {ScriptedReply::Ok(picture)});
        // The counter runs on through both sizes, so each pass compares with its own starting
        // value.
        const uint32_t storedBefore = ReadStat(CurrentProject.SessionPictures);
        {
            // The limit must end with this block, since the resumed transfer below has to write
            // past byte 40000 of the same file.
            test::ScopedFileSizeLimit limit(kLimit);
            // Without a working limit the picture would be stored whole, and the checks below
            // would fail for a reason unrelated to the job.
            ASSERT_TRUE(limit.ok());
            Run(Picture("/" + name));
        }
        EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), storedBefore);
        std::string stored = test::ReadFileBytes(Target(name));
        EXPECT_EQ(stored.size(), kLimit);
        EXPECT_EQ(stored, picture.substr(0, kLimit));
        EXPECT_NE(ErrorLog().find("): Incomplete transfer (connection broken).\n"),
                  std::string::npos)
            << ErrorLog();
        auto queue = Queue();
        ASSERT_EQ(queue.size(), 1u);
        // The resume size must be what the file holds, not what the job received. Had it counted
        // bytes that the disk refused, the next range would start too late and leave a gap in the
        // picture.
        EXPECT_EQ(queue[0].resumeSize, kLimit);
        EXPECT_EQ(queue[0].resumeFile, Target(name));

        // The next attempt continues exactly where the disk stopped.
        server_.Script("/" + name,
                       {ScriptedReply::Ok(picture.substr(kLimit), "image/jpeg",
                                          "Content-Range: bytes 40000-" + std::to_string(size - 1) +
                                              "/" + std::to_string(size) + "\r\n")});
        // Running the item from the queue uses the resume size and file the job itself stored. It
        // also takes the item out, so the next size again finds exactly one entry.
        ASSERT_TRUE(RunNextFromQueue());
        EXPECT_NE(server_.Requests().back().find("Range: bytes=40000-"), std::string::npos);
        // Comparing the whole file shows that the seam at byte 40000 has neither lost nor repeated
        // bytes.
        EXPECT_EQ(test::ReadFileBytes(Target(name)), picture);
        EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), storedBefore + 1);
    }
}

}  // namespace
}  // namespace kvx::job_test
