// The project file's byte format: a file built byte by byte, a saved project loaded back equal,
// section B missing or broken, texts at their limits, and the stored password.
#include "model/project_file_fixture.h"

namespace kvx {
namespace {

using namespace project_file_test;

// Ties each item's position in the file to its field without using the encoder, so a mistake made
// alike in encoder and decoder still shows. The expected values are those written by SectionA and
// SectionB.
TEST_F(ProjectFileTest, FileBuiltByteByByteLoads) {
    // A partial file inside the target folder for the first record's resume record.
    const std::string partial = dir.File("a.jpg");
    WriteFileBytes(partial, "1234");
    const std::string path = dir.File("built.kvx");
    // Three resume records meet two queue records. The first goes to a.jpg, the empty one says
    // that the page has no partial file, and the third has no item to belong to and must not add
    // one.
    WriteFileBytes(path, SectionB(SectionA(dir.path()), {{partial, 4}, {"", 0}, {"x", 1}}).s);

    ASSERT_TRUE(LoadProject(path));
    EXPECT_TRUE(dialogs.boxes.empty());
    const Project& p = CurrentProject;
    EXPECT_EQ(p.SiteUrl, "http://example.test/pic@.jpg");
    EXPECT_EQ(p.Counter, -7);
    EXPECT_EQ(p.Increment, 2);
    EXPECT_EQ(p.NumThreads, 3);
    EXPECT_EQ(p.TimeoutMinutes, 9);
    EXPECT_EQ(p.MaxRetries, 4);
    EXPECT_EQ(p.AutosaveMinutes, 15);
    EXPECT_EQ(p.TargetFolder, dir.path());
    // From here to SendAcceptEncoding come the ten alternating flags, items 10 to 19, in file
    // order. SendReferer is the one that does not keep its file value.
    EXPECT_FALSE(p.SiteUrlIsPicture);
    EXPECT_TRUE(p.HexCounter);
    EXPECT_FALSE(p.SendHost);
    EXPECT_TRUE(p.SendConnection);
    // The file says 0, but the Referer is set: taking the fields over derives the switch.
    EXPECT_TRUE(p.SendReferer);
    EXPECT_TRUE(p.AutoReferer);
    EXPECT_FALSE(p.SendUserAgent);
    EXPECT_TRUE(p.SendAccept);
    EXPECT_FALSE(p.SendAcceptLanguage);
    EXPECT_TRUE(p.SendAcceptEncoding);
    EXPECT_EQ(p.HttpVersion, 0);
    EXPECT_EQ(p.ConnectionValue, "keep-alive");
    EXPECT_EQ(p.Referer, "http://example.test/");
    EXPECT_EQ(p.UserAgent, "Agent/1");
    EXPECT_EQ(p.Accept, "*/*");
    EXPECT_EQ(p.AcceptLanguage, "de");
    EXPECT_EQ(p.AcceptEncoding, "identity");
    // The bytes were 0 and 5, so a flag is tested against zero and not against 1.
    EXPECT_FALSE(p.ParseContentLength);
    EXPECT_TRUE(p.ParseLastModified);
    EXPECT_EQ(p.TotalPages, 11u);
    EXPECT_EQ(p.TotalPictures, 12u);
    EXPECT_EQ(p.TotalErrors, 13u);
    // Seconds are 14 and bytes 15 because the file stores seconds first.
    EXPECT_EQ(p.TotalSeconds, 14u);
    EXPECT_EQ(p.TotalBytes, 15u);
    EXPECT_EQ(p.SubstituteChar, '#');
    EXPECT_TRUE(p.NoDuplicateUrls);
    EXPECT_FALSE(p.NoRetryOn404);
    EXPECT_TRUE(p.NoRetryOn403);
    EXPECT_EQ(p.Template, "@@@");
    EXPECT_TRUE(p.ExcludeShortPictures);
    EXPECT_EQ(p.MinPictureBytes, 500);
    EXPECT_TRUE(p.FollowRedirect301 && p.FollowRedirect302 && p.ParseContentType &&
                p.AutoAppendExtension && p.AllowHtmlToPicture && p.AllowPictureToHtml &&
                p.UseServerAuth);
    EXPECT_EQ(p.AuthLogin, "user");
    EXPECT_EQ(p.AuthPassword, "plainpass");  // files without protection still load
    EXPECT_FALSE(p.CancelOnAuthFailure);
    EXPECT_TRUE(p.UseStopValue);
    EXPECT_EQ(p.StopValue, 99);
    EXPECT_TRUE(p.SendCookie);
    EXPECT_EQ(p.Cookie, "c=1");
    EXPECT_FALSE(p.OnlyMatchingMasks);
    EXPECT_FALSE(p.RestoreDirectories);
    // FileName, Modified and LastProject are not read from the file: the load sets them from the
    // path it was given.
    EXPECT_EQ(p.FileName, path);
    EXPECT_FALSE(p.Modified);
    EXPECT_EQ(CurrentPreferences.LastProject, path);

    // The whole queue is compared in file order. The first item keeps its partial file because
    // that lies inside the target folder the same file names.
    std::vector<Item> want{{"a.jpg", "http://example.test/p/", ItemKind::Picture, 1, partial, 4},
                           {"http://example.test/page.html", "", ItemKind::HtmlPage, 0, "", 0}};
    EXPECT_EQ(QueueItems(), want);
    EXPECT_EQ(QueueCount(), 2);
    EXPECT_EQ(Masks(), (std::vector<std::string>{"*.gif", "*banner*"}));
}

// Takes a project through save, reset and load, and compares the record, the queue and the masks
// with copies taken after the save. MakeDistinct supplies the field values, so a field that is not
// written or not read shows up as a difference.
TEST_F(ProjectFileTest, SavedProjectLoadsBackEqual) {
    const std::string path = dir.File("round.kvx");
    const std::string partial = dir.File("part.jpg");
    WriteFileBytes(partial, "abc");
    {
        GlobalLockGuard lock(GlobalLock());
        MakeDistinct(CurrentProject, dir.path());
        CurrentProject.FileName = path;
    }
    // With the project's own rules in force: duplicates allowed, inclusion mode, masks set.
    MasksAdd("*.png");
    MasksAdd("*distinct*");
    // The resume size of 3 is the length of the partial file written above, and that file lies in
    // the project's target folder.
    QueueAdd("http://distinct.test/1.png", "", ItemKind::Picture, 3, nullptr, nullptr, 3, partial);
    // The same URL again: it gets in only because MakeDistinct turned NoDuplicateUrls off, and it
    // has to survive the load as well.
    QueueAdd("http://distinct.test/1.png", "", ItemKind::Picture, 0);
    // 59 is the highest retry count that survives a load with MaxRetries at 60; a count of 60
    // would have reached the limit and the record would be dropped.
    QueueAdd("p.html", "http://distinct.test/", ItemKind::HtmlPage, 59);
    Mark();
    ASSERT_TRUE(SaveProject(false));
    EXPECT_FALSE(CurrentProject.Modified);
    // The password is deliberately distinctive text, so finding it anywhere in the file could only
    // mean that it was written in the clear.
    EXPECT_EQ(ReadFileBytes(path).find("s3cret-Passw0rd"), std::string::npos);

    Project saved;
    // A copy is needed because NewProject and LoadProject below overwrite CurrentProject.
    CopyProjectSettings(saved, CurrentProject);
    const std::vector<Item> savedQueue = QueueItems();
    const std::vector<std::string> savedMasks = Masks();
    // Without this check two empty queues would compare equal at the end and hide that the items
    // were never accepted.
    ASSERT_EQ(savedQueue.size(), 3u);

    // A different project open before, in inclusion mode with its own duplicate rule.
    NewProject();
    {
        GlobalLockGuard lock(GlobalLock());
        // If the loader applied these rules instead of the file's own, the mask *nothing* would
        // keep the items out and the duplicate rule would drop the second 1.png.
        CurrentProject.OnlyMatchingMasks = true;
        CurrentProject.NoDuplicateUrls = true;
    }
    MasksAdd("*nothing*");
    ASSERT_TRUE(LoadProject(path));
    ExpectSameRecord(saved, CurrentProject);
    EXPECT_EQ(QueueItems(), savedQueue);
    EXPECT_EQ(Masks(), savedMasks);
    EXPECT_FALSE(CurrentProject.Modified);
}

// A file that ends exactly after item 38 is complete, not corrupt. The items of section B then
// take fixed defaults, neither the previous project's values nor an error.
TEST_F(ProjectFileTest, OlderFileWithoutSectionBGetsItsDefaults) {
    const std::string path = dir.File("old.kvx");
    WriteFileBytes(path, SectionA(dir.path()).s);
    {
        // Values of the project open before must not leak into the older file's project.
        GlobalLockGuard lock(GlobalLock());
        // Among the flags checked below this turns on UseStopValue, ExcludeShortPictures,
        // UseServerAuth, SendCookie and OnlyMatchingMasks, so a leaked value would show as true.
        MakeDistinct(CurrentProject, "/elsewhere");
    }
    ASSERT_TRUE(LoadProject(path));
    const Project& p = CurrentProject;
    EXPECT_EQ(p.SubstituteChar, '@');
    for (bool flag :
         {p.NoDuplicateUrls, p.NoRetryOn404, p.NoRetryOn403, p.FollowRedirect301,
          p.FollowRedirect302, p.ParseContentType, p.AutoAppendExtension, p.AllowHtmlToPicture,
          p.AllowPictureToHtml, p.UseServerAuth, p.CancelOnAuthFailure, p.UseStopValue,
          p.OnlyMatchingMasks, p.RestoreDirectories, p.ExcludeShortPictures, p.SendCookie}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(p.StopValue, 0);
    EXPECT_EQ(p.MinPictureBytes, 0);
    EXPECT_EQ(p.Template, "");
    EXPECT_EQ(p.Cookie, "");
    EXPECT_EQ(p.AuthLogin, "");
    EXPECT_EQ(p.AuthPassword, "");
    // The queue belongs to section A, so both items load even though no resume records follow.
    EXPECT_EQ(QueueCount(), 2);
}

// A break in section A rejects the whole file, but one in section B only ends the reading: what
// came before it is kept, the rest gets the defaults of an older file, and no box appears.
TEST_F(ProjectFileTest, SectionBEndsQuietlyWhereItBreaks) {
    Bytes b = SectionA(dir.path());
    // The four bytes before the Template are intact. Its 260 bytes are one more than the 259 a
    // project file holds, so reading stops at this item.
    b.u8('%').u8(1).u8(1).u8(1).str16(std::string(260, '@'));  // Template at its bound
    const std::string path = dir.File("b.kvx");
    WriteFileBytes(path, b.s);
    ASSERT_TRUE(LoadProject(path));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(CurrentProject.SubstituteChar, '%');
    // The last item before the break keeps its value from the file.
    EXPECT_TRUE(CurrentProject.NoRetryOn403);
    EXPECT_EQ(CurrentProject.Template, "");
    EXPECT_FALSE(CurrentProject.RestoreDirectories);
}

// Exactly bytes bytes of valid UTF-8, mostly two- and three-byte characters.
std::string Utf8OfBytes(size_t bytes) {
    std::string text;
    while (bytes - text.size() >= 3) text += (text.size() % 2 ? "\xE2\x82\xAC" : "\xC3\xA9");
    while (text.size() < bytes) text += 'u';
    // The last loop fills the one or two bytes left over with 'u', so the length comes out exact
    // and no character is cut in half.
    return text;
}

// Whatever the writer takes loads back the same; a text it cannot hold is named with its limit,
// and the file on disk stays as it was.
TEST_F(ProjectFileTest, TextsAtTheirLimitLoadBackAndLongerOnesAreNamed) {
    // Each row holds the name used in the error message, the member to fill and the greatest
    // length in bytes that can be saved. Password has an odd limit because it is stored in
    // protected form, which is longer than the text itself.
    const struct {
        const char* field;
        std::string Project::*member;
        size_t limit;
    } fields[] = {
        {"Site URL", &Project::SiteUrl, 1023},       {"Target folder", &Project::TargetFolder, 259},
        {"Connection", &Project::ConnectionValue, 99}, {"Referer", &Project::Referer, 99},
        {"User-Agent", &Project::UserAgent, 99},     {"Accept", &Project::Accept, 99},
        {"Accept-Language", &Project::AcceptLanguage, 99},
        {"Accept-Encoding", &Project::AcceptEncoding, 99},
        {"Template", &Project::Template, 259},       {"Login", &Project::AuthLogin, 99},
        {"Password", &Project::AuthPassword, 158},   {"Cookie", &Project::Cookie, 255},
    };
    const std::string path = dir.File("limits.kvx");
    for (const auto& f : fields) {
        // The length that fits comes first: its save creates the file that the round with one byte
        // more must then leave unchanged.
        for (size_t bytes : {f.limit, f.limit + 1}) {
            for (bool utf8 : {false, true}) {
                const std::string text = utf8 ? Utf8OfBytes(bytes) : std::string(bytes, 'a');
                SCOPED_TRACE(std::string(f.field) + ", " + std::to_string(bytes) +
                             (utf8 ? " bytes of UTF-8" : " bytes of ASCII"));
                // Clears the long text of the previous round, which would otherwise still be in
                // the record and could be the one named in the error.
                NewProject();
                dialogs.boxes.clear();
                {
                    GlobalLockGuard lock(GlobalLock());
                    // The dot binds tighter than .*, so this reads f.member first and then applies
                    // that member pointer to CurrentProject.
                    CurrentProject.*f.member = text;
                    CurrentProject.FileName = path;
                }
                Mark();
                const std::string before = ReadFileBytes(path);
                if (bytes <= f.limit) {
                    ASSERT_TRUE(SaveProject(false));
                    // With the project reset, the text compared below can only have come from the
                    // file.
                    NewProject();
                    ASSERT_TRUE(LoadProject(path));
                    EXPECT_EQ(CurrentProject.*f.member, text);
                    EXPECT_TRUE(dialogs.boxes.empty());
                    continue;
                }
                // Refusal must come before the file is touched. For Login, for example, the box
                // says 100 bytes long and at most 99, the project stays modified, and the bytes on
                // disk equal those read before the save.
                EXPECT_FALSE(SaveProject(false));
                ASSERT_EQ(dialogs.boxes.size(), 1u);
                EXPECT_EQ(dialogs.boxes[0].text,
                          std::string(f.field) + " is " + std::to_string(bytes) +
                              " bytes long; a project file holds at most " +
                              std::to_string(f.limit) +
                              " bytes there.\r\nShorten it and save again.");
                EXPECT_EQ(dialogs.boxes[0].caption, "Error saving project.");
                EXPECT_TRUE(CurrentProject.Modified);
                EXPECT_EQ(ReadFileBytes(path), before);
            }
        }
    }

    // Queue URLs: up to the queue's limit they are saved and come back; beyond it the queue
    // refuses them, and an item edited longer in place is named when saving.
    for (bool utf8 : {false, true}) {
        const std::string url = "http://h/" + (utf8 ? Utf8OfBytes(1014) : std::string(1014, 'q'));
        ASSERT_EQ(url.size(), kMaxQueueUrlBytes);
        NewProject();
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.FileName = path;
        }
        ASSERT_TRUE(QueueAdd(url, url, ItemKind::Picture, 0));
        QueueAddResult result = QueueAddResult::Added;
        EXPECT_FALSE(QueueAdd(url + "x", "", ItemKind::Picture, 0, &result));
        EXPECT_EQ(result, QueueAddResult::BadUrl);
        // The base URL has the same limit: with the slash it is 1024 bytes long and the item is
        // refused, although its own URL is short.
        EXPECT_FALSE(QueueAdd("x.jpg", url + "/", ItemKind::Picture, 0, &result));
        ASSERT_TRUE(SaveProject(false));
        NewProject();
        ASSERT_TRUE(LoadProject(path));
        ASSERT_EQ(QueueCount(), 1);
        EXPECT_EQ(QueueItemAt(0)->url, url);
        EXPECT_EQ(QueueItemAt(0)->baseUrl, url);
    }
    const std::string tooLong = "http://h/" + std::string(1119, 'l');
    // 9 + 1119 makes 1128 bytes. The refused replacement leaves the item at position 0 as it was.
    EXPECT_FALSE(QueueReplaceAt(0, {ItemKind::Picture, tooLong, ""}));
    EXPECT_EQ(QueueItemAt(0)->url.size(), kMaxQueueUrlBytes);
    // Since the queue takes no such URL, the contents are built directly to reach the encoder's
    // own check. The message counts from 1, so index 1 is reported as item 2.
    ProjectFileContents contents;
    contents.queue.push_back({"http://h/1.jpg", "", ItemKind::Picture, 0});
    contents.queue.push_back({tooLong, "", ItemKind::Picture, 0});
    std::string bytes;
    EXPECT_FALSE(EncodeProjectFile(contents, bytes));
    ASSERT_TRUE(FirstTextTooLong(contents));
    EXPECT_EQ(TextTooLongReason(*FirstTextTooLong(contents)),
              "URL of queue item 2 is 1128 bytes long; a project file holds at most 1023 bytes "
              "there");
}

// Works on the encoder and decoder in memory, so passwordStored and lastItem can be checked as
// well, which a loaded project does not show.
TEST_F(ProjectFileTest, PasswordIsStoredProtected) {
    ProjectFileContents c;
    c.record.AuthPassword = std::string(158, 'p');  // the longest that fits protected
    std::string bytes;
    ASSERT_TRUE(EncodeProjectFile(c, bytes));
    EXPECT_EQ(bytes.find(c.record.AuthPassword), std::string::npos);
    EXPECT_NE(bytes.find("kvx1:"), std::string::npos);
    ProjectFileContents back;
    ASSERT_TRUE(DecodeProjectFile(bytes, back));
    EXPECT_EQ(back.record.AuthPassword, c.record.AuthPassword);
    // Item 62 is the last one, so the decoder read the file to its end.
    EXPECT_EQ(back.lastItem, 62);

    c.record.AuthPassword = std::string(159, 'p');
    EXPECT_FALSE(EncodeProjectFile(c, bytes));

    // A protected value that does not open here gives no password rather than its text.
    c.record.AuthPassword = "x";
    ASSERT_TRUE(EncodeProjectFile(c, bytes));
    // The prefix has 5 characters, so an offset of 10 lands on the sixth character after it,
    // inside the protected value and clear of the marker.
    size_t at = bytes.find("kvx1:") + 10;
    // Swapping A for B, and anything else for A, changes the character whatever it was.
    bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(DecodeProjectFile(bytes, back));
    EXPECT_EQ(back.record.AuthPassword, "");
    // An empty password together with passwordStored set tells a value that could not be opened
    // from one that was never stored. Reading also goes on behind it, up to item 62.
    EXPECT_TRUE(back.passwordStored);
    EXPECT_EQ(back.lastItem, 62);
}

TEST_F(ProjectFileTest, PasswordIsLeftOutWhenItCannotBeProtected) {
    test::ScopedConfigHome home;
    // The first Protect call creates the key file inside the temporary configuration folder, so
    // that its permissions can be changed next.
    ASSERT_TRUE(secret::Protect("make the key").has_value());
    const std::string key = home.ProgramDir() + "/secret.key";
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);  // no longer this user's alone

    const std::string path = dir.File("nokey.kvx");
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.AuthPassword = "topsecret";
        CurrentProject.AuthLogin = "me";
        CurrentProject.FileName = path;
    }
    Mark();
    // The save itself succeeds: only the password is left out, and the login beside it is kept.
    ASSERT_TRUE(SaveProject(false));
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.find("topsecret"), std::string::npos);
    ProjectFileContents c;
    ASSERT_TRUE(DecodeProjectFile(bytes, c));
    EXPECT_EQ(c.record.AuthLogin, "me");
    EXPECT_EQ(c.record.AuthPassword, "");
    // Nothing was written for the password, so the flag is false here, unlike in the test above,
    // where a damaged value was present.
    EXPECT_FALSE(c.passwordStored);
}

}  // namespace
}  // namespace kvx
