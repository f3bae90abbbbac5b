#include "model/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "diag/trace_log.h"
#include "model/masks.h"
#include "model/queue.h"
#include "model/retrieval_seam.h"
#include "platform/dialogs.h"
#include "platform/file_io.h"
#include "platform/frontend.h"
#include "platform/secret.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "model/project_file_limits.h"
#include "platform/settings_store.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

constexpr int kStrFileFilter = 162;
constexpr int kStrLoadTitle = 163;
constexpr int kStrCannotOpen = 164;
constexpr int kStrLoadCaption = 165;
constexpr int kStrCorrupt = 166;
constexpr int kStrSaveQuestion = 167;
constexpr int kStrSaveTitle = 168;
constexpr int kStrSaveCaption = 169;

constexpr const char* kQuestionCaption = "Korvexambler 1.9.2";
constexpr size_t kProposedNameMax = 259;  // the save dialog's room is 260 with the terminator

constexpr size_t kStr16Max = 65535;
constexpr size_t kStr8Max = 255;

// ---- Encoding ----

class Encoder {
public:
    // Without write the whole file grows in out; with it, out is handed over in pieces of
    // about kPieceBytes, so a long queue is never held twice.
    explicit Encoder(std::string& out, const std::function<bool(std::string_view)>* write = nullptr)
        : out_(out), write_(write) {}

    void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void Bool(bool v) { U8(v ? 1 : 0); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v & 0xFFu));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) U8(static_cast<uint8_t>((v >> shift) & 0xFFu));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    // A text at or beyond the reader's bound would make the file unreadable: refused.
    void Str16(std::string_view text, size_t bound) {
        if (text.size() >= bound || text.size() > kStr16Max) {
            ok_ = false;
            return;
        }
        U16(static_cast<uint16_t>(text.size()));
        out_ += text;
    }
    void Str8(std::string_view text, size_t bound) {
        if (text.size() >= bound || text.size() > kStr8Max) {
            ok_ = false;
            return;
        }
        U8(static_cast<uint8_t>(text.size()));
        out_ += text;
    }
    // Between records: hands a full piece over.
    void Piece() {
        if (write_ && out_.size() >= kPieceBytes) Flush();
    }
    bool Finish() {
        if (write_) Flush();
        return ok_;
    }

private:
    static constexpr size_t kPieceBytes = 1 << 20;

    void Flush() {
        if (ok_ && !out_.empty()) ok_ = (*write_)(out_);
        out_.clear();
    }

    std::string& out_;
    const std::function<bool(std::string_view)>* write_;
    bool ok_ = true;
};

// ---- Decoding ----

class Decoder {
public:
    explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

    bool Bytes(size_t n, std::string_view& piece) {
        if (bytes_.size() - pos_ < n) return false;
        piece = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool U8(uint8_t& v) {
        std::string_view p;
        if (!Bytes(1, p)) return false;
        v = static_cast<uint8_t>(p[0]);
        return true;
    }
    bool Bool(bool& v) {
        uint8_t b;
        if (!U8(b)) return false;
        v = b != 0;
        return true;
    }
    bool U16(uint16_t& v) {
        std::string_view p;
        if (!Bytes(2, p)) return false;
        v = static_cast<uint16_t>(Byte(p, 0) | (Byte(p, 1) << 8));
        return true;
    }
    bool U32(uint32_t& v) {
        std::string_view p;
        if (!Bytes(4, p)) return false;
        v = Byte(p, 0) | (Byte(p, 1) << 8) | (Byte(p, 2) << 16) | (Byte(p, 3) << 24);
        return true;
    }
    bool I32(int32_t& v) {
        uint32_t u;
        if (!U32(u)) return false;
        v = static_cast<int32_t>(u);  // two's complement, defined since C++20
        return true;
    }
    bool Str16(std::string& text, size_t bound) {
        uint16_t n;
        if (!U16(n) || n >= bound) return false;
        return Text(n, text);
    }
    // The text as a view into the bytes, which must outlive it.
    bool Str16(std::string_view& text, size_t bound) {
        uint16_t n;
        return U16(n) && n < bound && Bytes(n, text);
    }
    bool Str8(std::string& text, size_t bound) {
        uint8_t n;
        if (!U8(n) || n >= bound) return false;
        return Text(n, text);
    }

private:
    static uint32_t Byte(std::string_view p, size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(p[i]));
    }
    bool Text(size_t n, std::string& text) {
        std::string_view p;
        if (!Bytes(n, p)) return false;
        text.assign(p);
        return true;
    }

    std::string_view bytes_;
    size_t pos_ = 0;
};

// Section B fields as a file without them implies. ExcludeShortPictures, MinPictureBytes and
// SendCookie get theirs too, so an older file loads the same whatever project was open.
void SetSectionBDefaults(Project& p) {
    p.SubstituteChar = '@';
    p.NoDuplicateUrls = false;
    p.NoRetryOn404 = false;
    p.NoRetryOn403 = false;
    p.Template.clear();
    p.ExcludeShortPictures = false;
    p.MinPictureBytes = 0;
    p.FollowRedirect301 = false;
    p.FollowRedirect302 = false;
    p.ParseContentType = false;
    p.AutoAppendExtension = false;
    p.AllowHtmlToPicture = false;
    p.AllowPictureToHtml = false;
    p.UseServerAuth = false;
    p.AuthLogin.clear();
    p.AuthPassword.clear();
    p.CancelOnAuthFailure = false;
    p.UseStopValue = false;
    p.StopValue = 0;
    p.SendCookie = false;
    p.Cookie.clear();
    p.OnlyMatchingMasks = false;
    p.RestoreDirectories = false;
}

// A queue record that views the file's bytes: a long queue is read without a copy of it.
struct QueueRecordView {
    std::string_view url;
    std::string_view baseUrl;
    ItemKind kind = ItemKind::HtmlPage;
    uint16_t retryCount = 0;
};

// With views, the queue records go there instead of into c.queue.
bool DecodeSectionA(Decoder& d, ProjectFileContents& c, std::vector<QueueRecordView>* views) {
    Project& p = c.record;
    std::string_view header;
    if (!d.Bytes(kProjectFileHeader.size(), header) || header != kProjectFileHeader) return false;
    std::string ignored;
    uint8_t reserved;
    if (!(d.Str16(p.SiteUrl, kSiteUrlBound) && d.I32(p.Counter) && d.I32(p.Increment) &&
          d.I32(p.NumThreads) && d.I32(p.TimeoutMinutes) && d.U16(p.MaxRetries) &&
          d.I32(p.AutosaveMinutes) && d.Str16(p.TargetFolder, kTargetFolderBound) &&
          d.Bool(p.SiteUrlIsPicture) && d.Bool(p.HexCounter) && d.Bool(p.SendHost) &&
          d.Bool(p.SendConnection) && d.Bool(p.SendReferer) && d.Bool(p.AutoReferer) &&
          d.Bool(p.SendUserAgent) && d.Bool(p.SendAccept) && d.Bool(p.SendAcceptLanguage) &&
          d.Bool(p.SendAcceptEncoding) && d.I32(p.HttpVersion) &&
          d.Str8(p.ConnectionValue, kHeaderValueBound) && d.Str8(p.Referer, kHeaderValueBound) &&
          d.Str8(p.UserAgent, kHeaderValueBound) && d.Str8(p.Accept, kHeaderValueBound) &&
          d.Str8(p.AcceptLanguage, kHeaderValueBound) &&
          d.Str8(p.AcceptEncoding, kHeaderValueBound) && d.U8(reserved) && d.Str16(ignored, 1024) &&
          d.U8(reserved) && d.U8(reserved) && d.Bool(p.ParseContentLength) &&
          d.Bool(p.ParseLastModified))) {
        return false;
    }
    for (;;) {  // item 32, ended by an empty url
        QueueRecordView r;
        if (!d.Str16(r.url, kQueueUrlBound)) return false;
        if (r.url.empty()) break;
        bool picture;
        if (!d.Str16(r.baseUrl, kQueueUrlBound) || !d.Bool(picture) || !d.U16(r.retryCount)) {
            return false;
        }
        r.kind = picture ? ItemKind::Picture : ItemKind::HtmlPage;
        if (views) {
            views->push_back(r);
        } else {
            c.queue.push_back({std::string(r.url), std::string(r.baseUrl), r.kind, r.retryCount});
        }
    }
    for (;;) {  // item 33, ended by an empty text
        std::string mask;
        if (!d.Str16(mask, kMaskBound)) return false;
        if (mask.empty()) break;
        c.masks.push_back(std::move(mask));
    }
    if (!(d.U32(p.TotalPages) && d.U32(p.TotalPictures) && d.U32(p.TotalErrors) &&
          d.U32(p.TotalSeconds) && d.U32(p.TotalBytes))) {
        return false;
    }
    c.lastItem = 38;
    return true;
}

bool DecodePassword(Decoder& d, ProjectFileContents& c) {
    std::string stored;
    if (!d.Str8(stored, kProtectedPasswordBound)) return false;
    const bool present = !stored.empty();
    if (secret::IsProtected(stored)) {
        std::string plain = secret::Unprotect(stored);
        // Another user's value does not open here: better no password than the cipher text.
        c.record.AuthPassword = plain == stored ? std::string() : std::move(plain);
    } else {
        if (stored.size() >= kPlainPasswordBound) return false;
        c.record.AuthPassword = std::move(stored);
    }
    c.passwordStored = present;
    return true;
}

// Reads section B as far as it goes; lastItem tells how far.
void DecodeSectionB(Decoder& d, ProjectFileContents& c) {
    Project& p = c.record;
    auto step = [&](int item, bool ok) {
        if (ok) c.lastItem = item;
        return ok;
    };
    uint8_t substitute;
    if (!step(39, d.U8(substitute))) return;
    p.SubstituteChar = static_cast<char>(substitute);
    if (!(step(40, d.Bool(p.NoDuplicateUrls)) && step(41, d.Bool(p.NoRetryOn404)) &&
          step(42, d.Bool(p.NoRetryOn403)) && step(43, d.Str16(p.Template, kTemplateBound)) &&
          step(44, d.Bool(p.ExcludeShortPictures)) && step(45, d.I32(p.MinPictureBytes)) &&
          step(46, d.Bool(p.FollowRedirect301)) && step(47, d.Bool(p.FollowRedirect302)) &&
          step(48, d.Bool(p.ParseContentType)) && step(49, d.Bool(p.AutoAppendExtension)) &&
          step(50, d.Bool(p.AllowHtmlToPicture)) && step(51, d.Bool(p.AllowPictureToHtml)) &&
          step(52, d.Bool(p.UseServerAuth)) && step(53, d.Str8(p.AuthLogin, kAuthLoginBound)) &&
          step(54, DecodePassword(d, c)) && step(55, d.Bool(p.CancelOnAuthFailure)) &&
          step(56, d.Bool(p.UseStopValue)))) {
        return;
    }
    if (p.UseStopValue && !d.I32(p.StopValue)) return;
    if (!(step(57, true) && step(58, d.Bool(p.SendCookie)) &&
          step(59, d.Str8(p.Cookie, kCookieBound)) && step(60, d.Bool(p.OnlyMatchingMasks)))) {
        return;
    }
    for (;;) {  // item 61, ended by a u8 0
        uint8_t marker;
        if (!d.U8(marker)) return;
        if (marker == 0) break;
        ProjectFileResumeRecord r;
        if (!d.Str16(r.resumeFile, kResumeFileBound) || !d.U32(r.resumeSize)) return;
        c.resume.push_back(std::move(r));
    }
    c.lastItem = 61;
    step(62, d.Bool(p.RestoreDirectories));
}

// ---- Writing a file in place of another ----

enum class WriteOutcome { Ok, CannotCreate, WriteFailed };

// A symbolic link keeps pointing at the project: the file it names is the one replaced.
std::string ReplacedPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    }
    return path;
}

int CreateTemporaryBeside(const std::string& target, std::string& tempPath) {
    static std::atomic<uint32_t> sequence{0};
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t stamp =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        tempPath = folder + "." + name + "." + std::to_string(::getpid()) + "-" +
                   std::to_string(sequence.fetch_add(1)) + "-" + std::to_string(stamp % 1000000u) +
                   ".tmp";
        // 0666 lets the umask decide, as for any new file of the user's.
        int fd =
            ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes the file's bytes beside the project file, flushes them to disk and renames them over it, so the
// old file stays whole until the new one is complete.
WriteOutcome ReplaceFile(const std::string& path, const std::function<bool(int fd)>& writeTo) {
    const std::string target = ReplacedPath(path);
    std::string tempPath;
    int fd = CreateTemporaryBeside(target, tempPath);
    if (fd < 0) return WriteOutcome::CannotCreate;

    struct stat old {};
    bool ok = true;
    if (::stat(target.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 0777) == 0;
    ok = ok && writeTo(fd) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return WriteOutcome::WriteFailed;
    }
    // The rename itself reaches the disk with the folder.
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return WriteOutcome::Ok;
}

// ---- The save's steps ----

void FollowLastProject(const std::string& fileName) {
    UserPreferences& prefs = CurrentPreferences;
    const std::string& value = prefs.RememberProject ? fileName : std::string();
    // An autosave runs beside the user-interface thread: it writes only a real change.
    if (prefs.LastProject != value) prefs.LastProject = value;
}

void ShowSaveFailure(const std::string& fileName) {
    ShowMessageBox(FormatText(UiText(kStrCannotOpen), {fileName}), UiText(kStrSaveCaption),
                   BoxIcon::Warning, BoxButtons::Ok);
}

void TraceAutosaveFailure() { KVX_TRACE("Failed to autosave project!"); }

// The dialog's name for a save without FileName; nothing when cancelled.
std::optional<std::string> AskSaveName() {
    FileDialogRequest request;
    request.title = UiText(kStrSaveTitle);
    request.filter = UiText(kStrFileFilter);
    request.defaultExtension = "kvx";
    request.initialPath = SuggestProjectFileName().substr(0, kProposedNameMax);
    return CurrentDialogs().SaveFile(request);
}

// ---- Autosave thread ----

std::mutex g_autosaveMutex;  // guards the handle, never held during a save

// A save still running at exit is waited for rather than cut off.
struct AutosaveThread {
    std::thread thread;
    ~AutosaveThread() {
        if (thread.joinable()) thread.join();
    }
};
AutosaveThread g_autosave;
std::atomic<bool> g_autosaveRunning{false};
// Set on the autosave thread, which holds the global lock: it must never wait for the user.
thread_local bool t_autosaveThread = false;

void AutosaveMain() {
    t_autosaveThread = true;
    {
        GlobalLockGuard lock(GlobalLock());
        SaveProject(false);
    }
    g_autosaveRunning = false;
}

}  // namespace

namespace {

// Calls its argument for every record of a list, in order.
using RecordWalk = std::function<void(const std::function<void(const QueueItemView&)>&)>;

// The protected form of the password; empty, with *leftOut set, when no key can be had.
std::string SealPassword(const std::string& plain, bool* leftOut) {
    if (leftOut) *leftOut = false;
    if (plain.empty()) return {};
    if (std::optional<std::string> sealed = secret::Protect(plain)) return std::move(*sealed);
    if (leftOut) *leftOut = true;
    return {};
}

// Items 1 to 62. resume is null for a file written while retrieving (no resume records).
bool Encode(Encoder& e, std::string& bytes, const Project& p, const std::string& password,
            const std::vector<std::string>& masks, const RecordWalk& queue,
            const RecordWalk* resume) {
    bytes.append(kProjectFileHeader);
    e.Str16(p.SiteUrl, kSiteUrlBound);
    e.I32(p.Counter);
    e.I32(p.Increment);
    e.I32(p.NumThreads);
    e.I32(p.TimeoutMinutes);
    e.U16(p.MaxRetries);
    e.I32(p.AutosaveMinutes);
    e.Str16(p.TargetFolder, kTargetFolderBound);
    for (bool b : {p.SiteUrlIsPicture, p.HexCounter, p.SendHost, p.SendConnection, p.SendReferer,
                   p.AutoReferer, p.SendUserAgent, p.SendAccept, p.SendAcceptLanguage,
                   p.SendAcceptEncoding}) {
        e.Bool(b);
    }
    e.I32(p.HttpVersion);
    for (const std::string* text : {&p.ConnectionValue, &p.Referer, &p.UserAgent, &p.Accept,
                                    &p.AcceptLanguage, &p.AcceptEncoding}) {
        e.Str8(*text, kHeaderValueBound);
    }
    e.U8(0);   // item 27
    e.U16(0);  // item 28, an empty text
    e.U8(0);   // item 29
    e.U8(0);
    e.Bool(p.ParseContentLength);
    e.Bool(p.ParseLastModified);
    queue([&](const QueueItemView& r) {
        if (r.url.empty()) return;  // an empty url would end the list early
        e.Str16(r.url, kQueueUrlBound);
        e.Str16(r.baseUrl, kQueueUrlBound);
        e.Bool(r.kind == ItemKind::Picture);
        e.U16(r.retryCount);
        e.Piece();
    });
    e.U16(0);
    for (const std::string& mask : masks) {
        if (!mask.empty()) e.Str16(mask, kMaskBound);
    }
    e.U16(0);
    e.U32(ReadStat(p.TotalPages));
    e.U32(ReadStat(p.TotalPictures));
    e.U32(ReadStat(p.TotalErrors));
    e.U32(ReadStat(p.TotalSeconds));
    e.U32(ReadStat(p.TotalBytes));
    // Section B.
    e.U8(static_cast<uint8_t>(p.SubstituteChar));
    e.Bool(p.NoDuplicateUrls);
    e.Bool(p.NoRetryOn404);
    e.Bool(p.NoRetryOn403);
    e.Str16(p.Template, kTemplateBound);
    e.Bool(p.ExcludeShortPictures);
    e.I32(p.MinPictureBytes);
    for (bool b :
         {p.FollowRedirect301, p.FollowRedirect302, p.ParseContentType, p.AutoAppendExtension,
          p.AllowHtmlToPicture, p.AllowPictureToHtml, p.UseServerAuth}) {
        e.Bool(b);
    }
    e.Str8(p.AuthLogin, kAuthLoginBound);
    e.Str8(password, kProtectedPasswordBound);
    e.Bool(p.CancelOnAuthFailure);
    e.Bool(p.UseStopValue);
    if (p.UseStopValue) e.I32(p.StopValue);
    e.Bool(p.SendCookie);
    e.Str8(p.Cookie, kCookieBound);
    e.Bool(p.OnlyMatchingMasks);
    if (resume) {
        (*resume)([&](const QueueItemView& r) {
            e.U8(1);
            e.Str16(r.resumeFile, kResumeFileBound);
            e.U32(r.resumeSize);
            e.Piece();
        });
    }
    e.U8(0);
    e.Bool(p.RestoreDirectories);
    return e.Finish();
}

// The record, the masks and, while Retrieving, the busy slots' jobs; the queue stays where
// it is. Under the global lock.
ProjectFileContents CaptureSettings(bool retrieving) {
    ProjectFileContents c;
    CopyProjectSettings(c.record, CurrentProject);
    if (retrieving) {
        // Job fields are written under the global lock, which this thread holds: no worker
        // needs to be stopped while its record is taken.
        std::vector<HeldJob> jobs;
        CurrentRetrievalSeam().HeldJobs(jobs);
        for (HeldJob& job : jobs) {
            c.queue.push_back(
                {std::move(job.url), std::move(job.baseUrl), job.kind,
                 static_cast<uint16_t>(job.retryCount > 0 ? job.retryCount - 1 : 0)});
        }
    }
    MasksForEach([&](const ExclusionMask& m) { c.masks.push_back(m.mask); });
    return c;
}

}  // namespace

bool EncodeProjectFile(const ProjectFileContents& c, std::string& bytes, bool* passwordLeftOut) {
    const std::string password = SealPassword(c.record.AuthPassword, passwordLeftOut);
    bytes.clear();
    Encoder e(bytes);
    const RecordWalk queue = [&](const std::function<void(const QueueItemView&)>& visit) {
        for (const ProjectFileQueueRecord& r : c.queue) {
            visit({r.kind, r.url, r.baseUrl, r.retryCount, 0, {}});
        }
    };
    const RecordWalk resume = [&](const std::function<void(const QueueItemView&)>& visit) {
        for (const ProjectFileResumeRecord& r : c.resume) {
            visit({ItemKind::HtmlPage, {}, {}, 0, r.resumeSize, r.resumeFile});
        }
    };
    return Encode(e, bytes, c.record, password, c.masks, queue, &resume);
}

bool EncodeCurrentProject(const std::function<bool(std::string_view)>& write,
                          std::optional<TextTooLong>* tooLong, bool* passwordLeftOut) {
    if (tooLong) tooLong->reset();
    std::string plain;
    {
        GlobalLockGuard lock(GlobalLock());
        plain = CurrentProject.AuthPassword;
    }
    // The key file is read (or made) before the lock is taken for the walk.
    const std::string password = SealPassword(plain, passwordLeftOut);

    GlobalLockGuard lock(GlobalLock());
    const bool retrieving = CurrentRetrievalSeam().RetrievalRunning();
    ProjectFileContents head = CaptureSettings(retrieving);
    head.record.AuthPassword = plain;
    // The queue itself holds no text beyond a file's bounds; the record and the slots' jobs may.
    if (std::optional<TextTooLong> found = FirstTextTooLong(head)) {
        if (tooLong) *tooLong = std::move(found);
        return false;
    }
    std::string bytes;
    bytes.reserve(2 << 20);
    Encoder e(bytes, &write);
    const RecordWalk queue = [&](const std::function<void(const QueueItemView&)>& visit) {
        for (const ProjectFileQueueRecord& r : head.queue) {
            visit({r.kind, r.url, r.baseUrl, r.retryCount, 0, {}});
        }
        QueueForEachView(visit);
    };
    const RecordWalk resume = [](const std::function<void(const QueueItemView&)>& visit) {
        QueueForEachView(visit);
    };
    return Encode(e, bytes, head.record, password, head.masks, queue,
                  retrieving ? nullptr : &resume);
}

namespace {

bool Decode(std::string_view bytes, ProjectFileContents& out,
            std::vector<QueueRecordView>* views) {
    try {
        ProjectFileContents c;
        SetSectionBDefaults(c.record);
        Decoder d(bytes);
        if (!DecodeSectionA(d, c, views)) return false;
        DecodeSectionB(d, c);
        out = std::move(c);
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // no memory for the file's lists: rejected like a short file
    }
}

// A file's bytes in one block that is never filled before the read: no pass over a long
// queue's bytes before they are decoded.
struct FileBytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    std::string_view View() const { return {data.get(), size}; }
};

// The whole of a regular file (no FIFO or device, which could block or never end); a read
// error gives what a file that ends early gives.
ProjectReadResult ReadWholeFile(const std::string& path, FileBytes& bytes) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ProjectReadResult::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ProjectReadResult::CannotOpen;
    }
    bytes = {};
    bool readOk = true;
    try {
        size_t room = static_cast<size_t>(st.st_size) + 1;
        bytes.data.reset(new char[room]);
        for (;;) {
            if (bytes.size == room) {  // the file grew meanwhile
                std::unique_ptr<char[]> larger(new char[room * 2]);
                std::memcpy(larger.get(), bytes.data.get(), bytes.size);
                bytes.data = std::move(larger);
                room *= 2;
            }
            ssize_t n = ::read(fd, bytes.data.get() + bytes.size, room - bytes.size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) readOk = false;
            if (n <= 0) break;
            bytes.size += static_cast<size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        readOk = false;
    }
    ::close(fd);
    if (!readOk) bytes = {};
    return ProjectReadResult::Ok;
}

}  // namespace

bool DecodeProjectFile(std::string_view bytes, ProjectFileContents& out) {
    return Decode(bytes, out, nullptr);
}

ProjectReadResult ReadProjectFile(const std::string& path, ProjectFileContents& out) {
    FileBytes bytes;
    if (ReadWholeFile(path, bytes) == ProjectReadResult::CannotOpen) {
        return ProjectReadResult::CannotOpen;
    }
    return DecodeProjectFile(bytes.View(), out) ? ProjectReadResult::Ok
                                                : ProjectReadResult::Corrupt;
}

ProjectFileContents CaptureCurrentProject() {
    GlobalLockGuard lock(GlobalLock());
    const bool retrieving = CurrentRetrievalSeam().RetrievalRunning();
    ProjectFileContents c = CaptureSettings(retrieving);
    QueueForEachView([&](const QueueItemView& item) {
        c.queue.push_back({std::string(item.url), std::string(item.baseUrl), item.kind,
                           item.retryCount});
        if (!retrieving) c.resume.push_back({std::string(item.resumeFile), item.resumeSize});
    });
    return c;
}

bool SaveProject(bool ask) {
    FollowLastProject(CurrentPreferences.LastProject);
    bool modified;
    std::string fileName;
    {
        GlobalLockGuard lock(GlobalLock());
        modified = CurrentProject.Modified;
        fileName = CurrentProject.FileName;
    }
    if (!modified) return true;
    const bool autosave = t_autosaveThread;

    if (ask && !autosave) {
        BoxAnswer answer = ShowMessageBox(UiText(kStrSaveQuestion), kQuestionCaption,
                                          BoxIcon::Question, BoxButtons::YesNoCancel);
        if (answer == BoxAnswer::No) return true;
        if (answer == BoxAnswer::Cancel) return false;
    }
    if (fileName.empty()) {
        // The autosave thread holds the global lock: a dialog now would stall every worker.
        if (autosave) {
            TraceAutosaveFailure();
            return false;
        }
        std::optional<std::string> chosen = AskSaveName();
        GlobalLockGuard lock(GlobalLock());
        if (!chosen || chosen->empty()) {
            CurrentProject.FileName.clear();
            return false;
        }
        fileName = *chosen;
        CurrentProject.FileName = fileName;
    }
    FollowLastProject(fileName);

    // A text the file cannot hold is named, rather than written into a file that would not
    // load again or blamed on opening the file.
    auto refuseTooLong = [&](const TextTooLong& tooLong) {
        if (autosave) {
            KVX_TRACE(TextTooLongMessage(tooLong));
            TraceAutosaveFailure();
        } else {
            ShowMessageBox(TextTooLongMessage(tooLong), UiText(kStrSaveCaption), BoxIcon::Warning,
                           BoxButtons::Ok);
        }
        CurrentFrontEnd().RefreshMainWindow();
        return false;
    };
    {
        GlobalLockGuard lock(GlobalLock());
        if (std::optional<TextTooLong> tooLong = FirstTextTooLong(CaptureSettings(CurrentRetrievalSeam().RetrievalRunning()))) {
            return refuseTooLong(*tooLong);
        }
    }

    for (;;) {
        // The file is encoded straight from the live queue, under the global lock, into the
        // temporary file in pieces.
        std::optional<TextTooLong> tooLong;
        bool passwordLeftOut = false;
        WriteOutcome outcome = ReplaceFile(fileName, [&](int fd) {
            return EncodeCurrentProject(
                [fd](std::string_view piece) { return WriteAll(fd, piece); }, &tooLong,
                &passwordLeftOut);
        });
        if (passwordLeftOut) KVX_TRACE("Project password could not be protected; not stored.");
        if (tooLong) return refuseTooLong(*tooLong);
        if (outcome == WriteOutcome::Ok) break;
        // A file that cannot be created during a retrieval is only traced; the autosave thread
        // shows no box for a failed write either, since it would wait holding the lock.
        if (autosave || (outcome == WriteOutcome::CannotCreate && CurrentRetrievalSeam().RetrievalRunning())) {
            TraceAutosaveFailure();
            CurrentFrontEnd().RefreshMainWindow();
            return false;
        }
        if (outcome == WriteOutcome::WriteFailed) {
            ShowSaveFailure(fileName);
            CurrentFrontEnd().RefreshMainWindow();
            return false;
        }
        BoxAnswer answer =
            ShowMessageBox(FormatText(UiText(kStrCannotOpen), {fileName}), UiText(kStrSaveCaption),
                           BoxIcon::Warning, BoxButtons::RetryCancel);
        if (answer != BoxAnswer::Retry) {
            CurrentFrontEnd().RefreshMainWindow();
            return false;
        }
    }
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = false;
    }
    CurrentFrontEnd().ProjectFileUsed(fileName);
    CurrentFrontEnd().RefreshMainWindow();
    CurrentFrontEnd().UpdateTitle();
    return true;
}

bool SaveProjectAs() {
    std::string fileName;
    bool modified;
    {
        GlobalLockGuard lock(GlobalLock());
        fileName = CurrentProject.FileName;
        modified = CurrentProject.Modified;
        CurrentProject.FileName.clear();
        CurrentProject.Modified = true;
    }
    if (SaveProject(false)) return true;
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = fileName;
        CurrentProject.Modified = modified;
    }
    CurrentFrontEnd().UpdateTitle();
    return false;
}

namespace {

// Puts a decoded file into the current project in one hold of the lock.
void ApplyLoadedProject(const ProjectFileContents& c, const std::vector<QueueRecordView>& queue,
                        const std::string& path) {
    GlobalLockGuard lock(GlobalLock());
    QueueClear();  // clears QueueOnHold as well
    MasksClear();
    Project& p = CurrentProject;
    CopyProjectSettings(p, c.record);
    p.NumThreads = EffectiveThreadCount(p.NumThreads);

    // The records were admitted under the saved project's rules when they were queued, so
    // they go back as saved: the masks are not in the list yet, and inclusion mode would
    // drop every picture; duplicates stay as they were saved. The file's MaxRetries holds.
    p.OnlyMatchingMasks = false;
    p.NoDuplicateUrls = false;
    std::string url, baseUrl;  // kept from record to record, so their room is reused
    for (size_t i = 0; i < queue.size(); ++i) {
        const QueueRecordView& r = queue[i];
        // Resume records belong to the queue records by position, whether or not an earlier
        // record was dropped. A partial file is continued only inside the file's own target
        // folder; the storage checks it again against the folder in force when it is used.
        uint32_t resumeSize = 0;
        std::string resumeFile;
        if (i < c.resume.size() && !c.resume[i].resumeFile.empty() &&
            IsInsideFolder(c.resume[i].resumeFile, c.record.TargetFolder)) {
            resumeSize = c.resume[i].resumeSize;
            resumeFile = c.resume[i].resumeFile;
        }
        url.assign(r.url);
        baseUrl.assign(r.baseUrl);
        QueueAdd(url, baseUrl, r.kind, r.retryCount, nullptr, nullptr, resumeSize, resumeFile);
    }
    for (const std::string& mask : c.masks) MasksAdd(mask);
    p.OnlyMatchingMasks = c.record.OnlyMatchingMasks;
    p.NoDuplicateUrls = c.record.NoDuplicateUrls;

    p.FileName = path;
    p.Modified = false;
    for (uint32_t* counter : {&p.SessionPages, &p.SessionPictures, &p.SessionErrors,
                              &p.SessionBytes, &p.SessionSeconds}) {
        std::atomic_ref<uint32_t>(*counter).store(0, std::memory_order_relaxed);
    }
    std::atomic_ref<uint64_t>(p.SessionMilliseconds).store(0, std::memory_order_relaxed);
    // What taking the main window's fields over derives from them.
    p.SendReferer = !p.Referer.empty();
}

}  // namespace

bool LoadProject(const std::string& path) {
    if (CurrentRetrievalSeam().RetrievalRunning()) return false;
    ProjectFileContents contents;
    FileBytes bytes;
    std::vector<QueueRecordView> queue;  // views into bytes
    ProjectReadResult result = ReadWholeFile(path, bytes);
    if (result == ProjectReadResult::Ok && !Decode(bytes.View(), contents, &queue)) {
        result = ProjectReadResult::Corrupt;
    }
    if (result == ProjectReadResult::CannotOpen) {
        ShowMessageBox(FormatText(UiText(kStrCannotOpen), {path}), UiText(kStrLoadCaption),
                       BoxIcon::Warning, BoxButtons::Ok);
        return false;
    }
    FollowLastProject(path);
    if (result == ProjectReadResult::Corrupt) {
        // Nothing of the current project was touched: the file was read whole first.
        ShowMessageBox(FormatText(UiText(kStrCorrupt), {path}), UiText(kStrLoadCaption),
                       BoxIcon::Warning, BoxButtons::Ok);
        CurrentFrontEnd().RefreshMainWindow();
        return false;
    }
    ApplyLoadedProject(contents, queue, path);
    queue = {};
    bytes = {};
    CurrentFrontEnd().ProjectFileUsed(path);
    CurrentFrontEnd().RefreshMainWindow();
    bool zeroIncrement;
    {
        GlobalLockGuard lock(GlobalLock());
        zeroIncrement = CurrentProject.Increment == 0;
    }
    // The counter rules replace a zero increment by 1 with their warning.
    if (zeroIncrement) CommitIncrementField("0");
    CurrentFrontEnd().UpdateTitle();
    return true;
}

bool LoadProject() {
    if (CurrentRetrievalSeam().RetrievalRunning()) return false;
    FileDialogRequest request;
    request.title = UiText(kStrLoadTitle);
    request.filter = UiText(kStrFileFilter);
    request.defaultExtension = "kvx";
    std::optional<std::string> chosen = CurrentDialogs().OpenFile(request);
    if (!chosen || chosen->empty()) return false;
    return LoadProject(*chosen);
}

void StartAutosave() {
    std::lock_guard guard(g_autosaveMutex);
    if (g_autosaveRunning.load()) return;  // the previous save is still writing
    if (g_autosave.thread.joinable()) g_autosave.thread.join();
    g_autosaveRunning = true;
    try {
        g_autosave.thread = std::thread(AutosaveMain);
    } catch (const std::system_error&) {
        g_autosaveRunning = false;
    }
}

void WaitForAutosave() {
    std::lock_guard guard(g_autosaveMutex);
    if (g_autosave.thread.joinable()) g_autosave.thread.join();
}

std::string SuggestProjectFileName() {
    const std::string& last = CurrentPreferences.LastProject;
    size_t slash = last.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : last.substr(0, slash + 1);
    return folder + MakeTargetFolderName() + ".kvx";
}

}  // namespace kvx
