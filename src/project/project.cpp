#include "project/project.h"

#include <optional>

#include "engine/queue.h"
#include "engine/status.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "project/settings_store.h"

namespace kvx {

Project CurrentProject;

namespace {

constexpr int32_t kMinThreads = 1;
constexpr int32_t kMaxThreads = 5;  // the engine has exactly five thread slots

// Relaxed order is enough because no other data is published through a counter; the atomic store
// only keeps it from clashing with a concurrent CountStat.
void ZeroStat(uint32_t& counter) {
    std::atomic_ref<uint32_t>(counter).store(0, std::memory_order_relaxed);
}

// Each counter is zeroed on its own. CountStat takes no lock, so a bump that lands between two
// stores stays in a counter already zeroed, even when the caller holds the global lock.
void ZeroStatistics(Project& p) {
    for (uint32_t* counter :
         {&p.SessionPages, &p.SessionPictures, &p.SessionErrors, &p.SessionBytes, &p.SessionSeconds,
          &p.TotalPages, &p.TotalPictures, &p.TotalErrors, &p.TotalBytes, &p.TotalSeconds}) {
        ZeroStat(*counter);
    }
}

}  // namespace

// For example 0 or -3 gives 1, 9 gives 5, and 3 stays 3.
int32_t EffectiveThreadCount(int32_t numThreads) {
    if (numThreads < kMinThreads) return kMinThreads;
    if (numThreads > kMaxThreads) return kMaxThreads;
    return numThreads;
}

void ApplyProjectDefaults(Project& project) {
    using namespace SettingsStore;
    if (auto v = FindNumber("cfg_AllowDupes")) project.NoDuplicateUrls = *v != 0;
    if (auto v = FindNumber("cfg_Autosave")) project.AutosaveMinutes = *v;
    if (auto v = FindNumber("cfg_NumRetries")) {
        // Keeps the low 16 bits instead of clamping: a stored 65541 becomes 5, and -1 becomes
        // 65535.
        project.MaxRetries = static_cast<uint16_t>(static_cast<uint32_t>(*v) & 0xFFFFu);
    }
    // A stored thread count is held to the engine's five slots here, before anything uses it.
    if (auto v = FindNumber("cfg_NumThreads")) project.NumThreads = EffectiveThreadCount(*v);
    if (auto v = FindNumber("cfg_Timeout")) project.TimeoutMinutes = *v;
}

bool SaveProjectDefaults(const Project& project) {
    using namespace SettingsStore;
    bool ok = WriteSwitch("cfg_AllowDupes", project.NoDuplicateUrls);
    // Written in this spelling; the reader's "cfg_Autosave" is the same value.
    ok = WriteNumber("cfg_AutoSave", project.AutosaveMinutes) && ok;
    // The write stands left of && so that it runs even after an earlier one failed; with ok first,
    // one failure would skip all the values after it.
    ok = WriteNumber("cfg_NumRetries", project.MaxRetries) && ok;
    ok = WriteNumber("cfg_NumThreads", project.NumThreads) && ok;
    ok = WriteNumber("cfg_Timeout", project.TimeoutMinutes) && ok;
    return ok;
}

void NewProject() {
    {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        // Counter and site.
        p.StopValue = 0;
        p.Counter = 0;
        p.OnlyMatchingMasks = false;
        p.UseStopValue = false;
        p.Increment = 1;
        p.NumThreads = 5;
        p.HexCounter = false;
        p.SiteUrlIsPicture = false;
        p.Template.clear();
        p.TargetFolder.clear();
        p.SiteUrl.clear();
        p.TimeoutMinutes = 5;
        p.MaxRetries = 5;
        p.AutosaveMinutes = 10;
        ZeroStatistics(p);
        // The "MSIE 6.0" request preset.
        p.HttpVersion = 1;
        p.SendHost = true;
        p.SendConnection = true;
        p.AutoReferer = true;
        p.SendUserAgent = true;
        p.SendAccept = true;
        p.SendAcceptLanguage = true;
        p.SendAcceptEncoding = true;
        p.SendReferer = false;
        p.Referer.clear();
        p.ConnectionValue = "close";
        p.UserAgent = "Mozilla/4.0 (compatible; MSIE 6.0;Windows NT 5.1)";
        p.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
        p.AcceptLanguage = "en";
        p.AcceptEncoding = "gzip, deflate";
        // Replies, storing and authentication.
        p.Cookie.clear();
        p.SendCookie = false;
        p.ParseLastModified = true;
        p.ParseContentLength = true;
        p.FileName.clear();
        p.SubstituteChar = '@';
        p.NoDuplicateUrls = true;
        p.FollowRedirect302 = true;
        p.FollowRedirect301 = true;
        p.NoRetryOn403 = true;
        p.NoRetryOn404 = true;
        p.ExcludeShortPictures = false;
        p.MinPictureBytes = 0;
        p.ParseContentType = true;
        p.AutoAppendExtension = true;
        p.AllowHtmlToPicture = true;
        p.AllowPictureToHtml = true;
        p.UseServerAuth = false;
        p.RestoreDirectories = true;
        p.CancelOnAuthFailure = true;
        p.AuthPassword.clear();
        p.AuthLogin.clear();
    }
    QueueClear();  // clears QueueOnHold first, then discards every item
    MasksClear();

    // The store is read outside the lock (it is file I/O); the result goes in under it.
    Project defaults;
    ApplyProjectDefaults(defaults);
    GlobalLockGuard lock(GlobalLock());
    CurrentProject.NoDuplicateUrls = defaults.NoDuplicateUrls;
    CurrentProject.AutosaveMinutes = defaults.AutosaveMinutes;
    CurrentProject.MaxRetries = defaults.MaxRetries;
    CurrentProject.NumThreads = defaults.NumThreads;
    CurrentProject.TimeoutMinutes = defaults.TimeoutMinutes;
    CurrentProject.Modified = false;
}

void ClearProjectStatistics() {
    {
        GlobalLockGuard lock(GlobalLock());
        ZeroStatistics(CurrentProject);
    }
    // Called after the block has released the lock, since it goes on to the front end; it takes
    // the lock again itself.
    SetModified();
    UpdateStatistics();
}

// Takes no lock, so a caller that passes CurrentProject holds the global lock around it. A field
// added to the record needs a line here as well: without it a save would write that field's
// built-in value, and a load or reset would leave the old project's value in place.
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
    // The source may be the live project, whose totals other threads can bump during the copy, so
    // each is read atomically. The five values need not belong to the same instant.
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
    to.AuthPassword = from.AuthPassword;
    to.CancelOnAuthFailure = from.CancelOnAuthFailure;
    to.OnlyMatchingMasks = from.OnlyMatchingMasks;
    to.RestoreDirectories = from.RestoreDirectories;
}

void SetModified() {
    {
        // The dispatcher sets it from its own thread too.
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
    }
    // Runs outside this function's own hold of the lock, so a title refresh does not keep other
    // threads waiting unless the caller holds the lock too.
    CurrentFrontEnd().UpdateTitle();
}

}  // namespace kvx
