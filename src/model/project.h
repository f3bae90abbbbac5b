#pragma once
// The one current project: every setting of a site, the counter state, the statistics.
// The retrieval queue and the masks live in model/queue.h and model/masks.h, which own their
// lists.

#include <atomic>
#include <cstdint>
#include <string>

namespace kvx {

struct Project {
    // --- The record, in declared order (the order CopyProjectSettings and the file use) ---
    std::string SiteUrl;
    int32_t Counter = 0;
    int32_t Increment = 1;
    bool UseStopValue = false;
    int32_t StopValue = 0;
    std::string Template;
    bool HexCounter = false;
    bool SiteUrlIsPicture = false;
    std::string TargetFolder;
    int32_t NumThreads = 5;
    int32_t TimeoutMinutes = 5;
    uint16_t MaxRetries = 5;
    int32_t AutosaveMinutes = 10;
    int32_t HttpVersion = 1;
    bool SendHost = true;
    bool SendConnection = true;
    std::string ConnectionValue = "close";
    bool SendReferer = false;
    std::string Referer;
    bool AutoReferer = true;
    bool SendUserAgent = true;
    std::string UserAgent = "Mozilla/4.0 (compatible; MSIE 6.0;Windows NT 5.1)";
    bool SendAccept = true;
    std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    bool SendAcceptLanguage = true;
    std::string AcceptLanguage = "en";
    bool SendAcceptEncoding = true;
    std::string AcceptEncoding = "gzip, deflate";
    bool SendCookie = false;
    std::string Cookie;
    bool ParseContentLength = true;
    bool ParseLastModified = true;
    bool ParseContentType = true;
    bool AutoAppendExtension = true;
    bool AllowHtmlToPicture = true;
    bool AllowPictureToHtml = true;
    uint32_t TotalPages = 0;
    uint32_t TotalPictures = 0;
    uint32_t TotalErrors = 0;
    uint32_t TotalBytes = 0;
    uint32_t TotalSeconds = 0;
    char SubstituteChar = '@';
    bool NoDuplicateUrls = true;
    bool NoRetryOn404 = true;
    bool NoRetryOn403 = true;
    bool ExcludeShortPictures = false;
    int32_t MinPictureBytes = 0;
    bool FollowRedirect301 = true;
    bool FollowRedirect302 = true;
    bool UseServerAuth = false;
    std::string AuthLogin;
    std::string AuthPassword;
    bool CancelOnAuthFailure = true;
    bool OnlyMatchingMasks = false;
    bool RestoreDirectories = true;

    // --- Members outside the record (not copied, not in the file) ---
    std::string FileName;
    bool Modified = false;
    uint32_t SessionPages = 0;
    uint32_t SessionPictures = 0;
    uint32_t SessionErrors = 0;
    uint32_t SessionBytes = 0;
    uint32_t SessionSeconds = 0;
    // Milliseconds of the session's finished retrievals, for the speed: whole seconds made a
    // retrieval under a second show no speed at all. Never saved.
    uint64_t SessionMilliseconds = 0;
};

// The current project, one instance for the whole run.
extern Project CurrentProject;

// Statistics counters are bumped by several threads at once: always through these.
inline void CountStat(uint32_t& counter, uint32_t amount = 1) {
    std::atomic_ref<uint32_t>(counter).fetch_add(amount, std::memory_order_relaxed);
}
inline uint32_t ReadStat(const uint32_t& counter) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(counter))
        .load(std::memory_order_relaxed);
}

// Resets the current project to a new one: built-in values, empty queue and masks, then the
// project defaults of the settings store; not modified. Call from the user-interface thread.
void NewProject();
// Fields whose stored default is absent or not a DWORD keep their values; a stored thread count
// is held to 1..5.
void ApplyProjectDefaults(Project& project);
// True when all five values were written.
bool SaveProjectDefaults(const Project& project);
// Zeroes the session and total statistics, marks the project modified, refreshes the line.
void ClearProjectStatistics();
// Every field of the record; not FileName, Modified, the session statistics or the lists.
void CopyProjectSettings(Project& to, const Project& from);
// Marks the current project modified and has the front end refresh the title.
void SetModified();

// The thread count the engine may use: NumThreads held to 1..5 (below 1 gives 1, above 5
// gives 5), for values from project files or anywhere else outside the settings page.
int32_t EffectiveThreadCount(int32_t numThreads);

}  // namespace kvx
