/*
 * Writes project files into a temporary folder, runs the command line's show command on them and
 * checks status, output and error text. One test pins the listing by line index: 55 lines of
 * settings, then the queue, then the masks. The other gives it a corrupt and a missing path, which
 * must both end with status 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_test_util.h"
#include "model/project_file.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

// Returns the path of the encoded project. The name is fixed, so a second call with the same
// folder replaces the file and the old path shows the changed project.
std::string WriteProject(const TempDir& dir, const ProjectFileContents& c) {
    std::string bytes;
    EXPECT_TRUE(EncodeProjectFile(c, bytes));
    const std::string path = dir.File("p.kvx");
    WriteFileBytes(path, bytes);
    return path;
}

TEST(ShowCommand, PrintsSettingsInRecordOrderThenQueueAndMasks) {
    TempDir dir;
    ProjectFileContents c;
    c.record.SiteUrl = "http://site.test/@.jpg";
    c.record.Counter = -2;
    c.record.AuthLogin = "me";
    c.record.AuthPassword = "hunter2";
    c.record.TargetFolder = "/data/Bilder-\xc3\xa4";  // UTF-8 shows as it is
    c.record.Referer = "evil\x1b]0;title\x07\r\n";    // terminal controls do not
    // Queue and resume entries belong together by position: the first gives Queue[1] its resume
    // part, while the empty path leaves Queue[2] without one.
    c.queue = {{"a.jpg", "http://site.test/", ItemKind::Picture, 2},
               {"http://site.test/p.html", "", ItemKind::HtmlPage, 0}};
    c.resume = {{"/data/a.jpg", 10}, {"", 0}};
    c.masks = {"*.gif"};
    const std::string path = WriteProject(dir, c);

    CliResult r = RunCliWith({"show", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
    std::vector<std::string> lines = Lines(r.out);
    // Stops the test here if the output is short, because the fixed indexes below read up to
    // lines[54].
    ASSERT_GE(lines.size(), 55u);
    const std::vector<std::string> head{"SiteUrl = \"http://site.test/@.jpg\"",
                                        "Counter = -2",
                                        "Increment = 1",
                                        "UseStopValue = 0",
                                        "StopValue = 0",
                                        "Template = \"\"",
                                        "HexCounter = 0",
                                        "SiteUrlIsPicture = 0",
                                        "TargetFolder = \"/data/Bilder-\xc3\xa4\"",
                                        "NumThreads = 5"};
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i;
    // Each control byte becomes a backslash, x and two hex digits, so CR and LF cannot split the
    // setting over several lines.
    EXPECT_EQ(lines[18], "Referer = \"evil\\x1b]0;title\\x07\\x0d\\x0a\"");
    EXPECT_EQ(lines[41], "SubstituteChar = \"@\"");
    EXPECT_EQ(lines[50], "AuthLogin = \"me\"");
    EXPECT_EQ(lines[51], "AuthPassword = set");
    EXPECT_EQ(lines[54], "RestoreDirectories = 1");
    const std::vector<std::string> tail{
        "Queue = 2",
        "Queue[1] = picture \"a.jpg\" base \"http://site.test/\" retries 2 resume "
        "\"/data/a.jpg\" 10",
        "Queue[2] = page \"http://site.test/p.html\" base \"\" retries 0", "Masks = 1",
        "Mask[1] = \"*.gif\""};
    ASSERT_EQ(lines.size(), 55u + tail.size());
    for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(lines[55 + i], tail[i]);

    c.record.AuthPassword.clear();
    WriteProject(dir, c);
    r = RunCliWith({"show", path});
    // The newlines on both sides make this match a whole line, not a part of one.
    EXPECT_NE(r.out.find("\nAuthPassword = not set\n"), std::string::npos);
}

TEST(ShowCommand, CorruptOrMissingFileFailsAndChangesNothing) {
    TempDir dir;
    const std::string path = dir.File("bad.kvx");
    const std::string bytes = "Korvexambler Project File 1.0\r\n\x05";
    WriteFileBytes(path, bytes);
    CliResult r = RunCliWith({"show", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "korvexambler-cli: Error loading project.\nProject file corrupt:\n" + path + "\n");
    // The command only reads: a file it rejects keeps its bytes.
    EXPECT_EQ(ReadFileBytes(path), bytes);

    r = RunCliWith({"show", dir.File("missing.kvx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not open project file:\n" + dir.File("missing.kvx")),
              std::string::npos);
}

}  // namespace
}  // namespace kvx::test
