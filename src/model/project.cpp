// The current project's record: its defaults, copying, statistics and the modified mark.
#include "model/project.h"

#include <optional>

#include "model/queue.h"
#include "model/retrieval_seam.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "platform/settings_store.h"

namespace kvx {

// Keeps the one CurrentProject record and the operations that reset, copy and mark it. NewProject
// builds a fresh record from the member initialisers and the stored defaults, then moves it into
// CurrentProject with CopyProjectSettings, which loading and saving a project file use too.
// CurrentProject is shared between threads: its settings change under the global lock, while the
// statistics counters are reached through relaxed atomics because they are also counted without
// that lock.
Project CurrentProject;

namespace {

constexpr int32_t kMinThreads = 1;
constexpr int32_t kMaxThreads = 5;  // the engine has exactly five thread slots

// The counters are plain integers so that Project stays copyable; atomic_ref makes this one store
// atomic against a CountStat on another thread. Relaxed order is enough, since no other data is
// published through a counter.
void ZeroStat(uint32_t& counter) {
    std::atomic_ref<uint32_t>(counter).store(0, std::memory_order_relaxed);
}

void ZeroStatistics(Project& p) {
    for (uint32_t* counter :
         {&p.SessionPages, &p.SessionPictures, &p.SessionErrors, &p.SessionBytes, &p.SessionSeconds,
          &p.TotalPages, &p.TotalPictures, &p.TotalErrors, &p.TotalBytes, &p.TotalSeconds}) {
        ZeroStat(*counter);
    }
    // Stands apart from the loop because it is 64 bits wide and the list holds uint32_t pointers.
    std::atomic_ref<uint64_t>(p.SessionMilliseconds).store(0, std::memory_order_relaxed);
}

}  // namespace

int32_t EffectiveThreadCount(int32_t numThreads) {
    if (numThreads < kMinThreads) return kMinThreads;
    if (numThreads > kMaxThreads) return kMaxThreads;
    return numThreads;
}

void ApplyProjectDefaults(Project& project) {
    using namespace SettingsStore;
    // A nonzero value under this key turns NoDuplicateUrls on, whatever the key's name suggests.
    // SaveProjectDefaults writes the flag in the same sense, so the two must change together.
    if (auto v = FindNumber("cfg_AllowDupes")) project.NoDuplicateUrls = *v != 0;
    if (auto v = FindNumber("cfg_Autosave")) project.AutosaveMinutes = *v;
    if (auto v = FindNumber("cfg_NumRetries")) {
        // Keeps the low 16 bits rather than clamping: 65541 becomes 5 and -1 becomes 65535.
        project.MaxRetries = static_cast<uint16_t>(static_cast<uint32_t>(*v) & 0xFFFFu);
    }
    // A stored thread count is held to the engine's five slots here, before anything uses it.
    if (auto v = FindNumber("cfg_NumThreads")) project.NumThreads = EffectiveThreadCount(*v);
    if (auto v = FindNumber("cfg_Timeout")) project.TimeoutMinutes = *v;
}

bool SaveProjectDefaults(const Project& project) {
    using namespace SettingsStore;
    // In the lines below the write stands to the left of "&& ok", so one failure does not skip the
    // later writes, yet ok stays false once any has failed.
    bool ok = WriteSwitch("cfg_AllowDupes", project.NoDuplicateUrls);
    // Written in this spelling; the reader's "cfg_Autosave" is the same value.
    ok = WriteNumber("cfg_AutoSave", project.AutosaveMinutes) && ok;
    ok = WriteNumber("cfg_NumRetries", project.MaxRetries) && ok;
    // Written as it stands; the range is enforced when the value is read back.
    ok = WriteNumber("cfg_NumThreads", project.NumThreads) && ok;
    ok = WriteNumber("cfg_Timeout", project.TimeoutMinutes) && ok;
    return ok;
}

void NewProject() {
    // The built-in record (the member initialisers) with the store's project defaults. The store
    // is read outside the lock (it is file I/O); the result goes in under it.
    Project fresh;
    ApplyProjectDefaults(fresh);
    QueueClear();  // clears QueueOnHold first, then discards every item
    MasksClear();
    GlobalLockGuard lock(GlobalLock());
    CopyProjectSettings(CurrentProject, fresh);
    // The copy brought over zero totals but leaves the session counters alone, so they need this
    // call.
    ZeroStatistics(CurrentProject);
    // With no name, the next save that has changes to write asks for one.
    CurrentProject.FileName.clear();
    CurrentProject.Modified = false;
}

void ClearProjectStatistics() {
    {
        // This hold ends before SetModified, which takes the lock itself, and before the seam is
        // notified.
        GlobalLockGuard lock(GlobalLock());
        ZeroStatistics(CurrentProject);
    }
    SetModified();
    CurrentRetrievalSeam().StatisticsChanged();
}

// Copies member by member because assigning the whole struct would also overwrite FileName,
// Modified and the session counters. A new record member needs a line here, or loading a file
// would leave the previous project's value in place. Takes no lock: a caller passing
// CurrentProject holds it.
void CopyProjectSettings(Project& to, const Project& from) {
    to.SiteUrl = from.SiteUrl;
    to.Counter = from.Counter;
    to.Increment = from.Increment;
    to.UseStopValue = from.UseStopValue;
    to.StopValue = from.StopValue;
    to.Template = from.Template;
    to.HexCounter = from.HexCounter;
    to.SiteUrlIsPicture = from.SiteUrlIsPicture;
    to.TargetFolder = from.TargetFolder;
    to.NumThreads = from.NumThreads;
    to.TimeoutMinutes = from.TimeoutMinutes;
    to.MaxRetries = from.MaxRetries;
    to.AutosaveMinutes = from.AutosaveMinutes;
    to.HttpVersion = from.HttpVersion;
    to.SendHost = from.SendHost;
    to.SendConnection = from.SendConnection;
    to.ConnectionValue = from.ConnectionValue;
    to.SendReferer = from.SendReferer;
    to.Referer = from.Referer;
    to.AutoReferer = from.AutoReferer;
    to.SendUserAgent = from.SendUserAgent;
    to.UserAgent = from.UserAgent;
    to.SendAccept = from.SendAccept;
    to.Accept = from.Accept;
    to.SendAcceptLanguage = from.SendAcceptLanguage;
    to.AcceptLanguage = from.AcceptLanguage;
    to.SendAcceptEncoding = from.SendAcceptEncoding;
    to.AcceptEncoding = from.AcceptEncoding;
    to.SendCookie = from.SendCookie;
    to.Cookie = from.Cookie;
    to.ParseContentLength = from.ParseContentLength;
    to.ParseLastModified = from.ParseLastModified;
    to.ParseContentType = from.ParseContentType;
    to.AutoAppendExtension = from.AutoAppendExtension;
    to.AllowHtmlToPicture = from.AllowHtmlToPicture;
    to.AllowPictureToHtml = from.AllowPictureToHtml;
    // The totals are read atomically because from may be CurrentProject, whose counters can be
    // bumped during the copy even with the lock held.
    to.TotalPages = ReadStat(from.TotalPages);
    to.TotalPictures = ReadStat(from.TotalPictures);
    to.TotalErrors = ReadStat(from.TotalErrors);
    to.TotalBytes = ReadStat(from.TotalBytes);
    to.TotalSeconds = ReadStat(from.TotalSeconds);
    to.SubstituteChar = from.SubstituteChar;
    to.NoDuplicateUrls = from.NoDuplicateUrls;
    to.NoRetryOn404 = from.NoRetryOn404;
    to.NoRetryOn403 = from.NoRetryOn403;
    to.ExcludeShortPictures = from.ExcludeShortPictures;
    to.MinPictureBytes = from.MinPictureBytes;
    to.FollowRedirect301 = from.FollowRedirect301;
    to.FollowRedirect302 = from.FollowRedirect302;
    to.UseServerAuth = from.UseServerAuth;
    to.AuthLogin = from.AuthLogin;
    // Copied in plain form; the password is protected only when a file is encoded.
    to.AuthPassword = from.AuthPassword;
    to.CancelOnAuthFailure = from.CancelOnAuthFailure;
    to.OnlyMatchingMasks = from.OnlyMatchingMasks;
    to.RestoreDirectories = from.RestoreDirectories;
}

void SetModified() {
    {
        // The dispatcher sets it from its own thread too.
        GlobalLockGuard lock(GlobalLock());
        // Stays set until a save succeeds or another project replaces this one; SaveProject
        // returns at once while it is false.
        CurrentProject.Modified = true;
    }
    CurrentFrontEnd().UpdateTitle();
}

}  // namespace kvx
