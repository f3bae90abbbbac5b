// The retrieval job's course: preparing the item, the order of its phases and its end. The phases
// themselves lie in job_request.cpp, job_reply.cpp, job_body.cpp and job_outcome.cpp.

#include "engine/job.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "diag/trace_log.h"
#include "engine/dispatcher.h"
#include "engine/job_phases.h"
#include "engine/job_texts.h"
#include "engine/kept_connection.h"
#include "engine/server_wait.h"
#include "engine/storage.h"
#include "engine/store_behind.h"
#include "engine/transport.h"
#include "http/url.h"
#include "model/counter_urls.h"
#include "platform/ascii.h"
#include "platform/frontend.h"
#include "platform/settings_store.h"

namespace kvx::job_phases {

// An HTTP date (RFC 1123) of seconds since 1970, in English whatever the locale.
std::string HttpDate(int64_t seconds) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t when = static_cast<time_t>(seconds);
    std::tm tm{};
    if (::gmtime_r(&when, &tm) == nullptr || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
        tm.tm_mon > 11) {
        return {};
    }
    char text[48];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

bool Job::Aborted() const {
    GlobalLockGuard lock(GlobalLock());
    return s_.timeoutMs < 0 || s_.abortRequested;
}

void Job::Pause(int32_t ms) {
    constexpr int32_t kSliceMs = 50;
    // The slot's last picture does not wait out the pause.
    if (ms > 0) StorePictureBehind(slot_);
    while (ms > 0 && !Aborted()) {
        int32_t step = ms < kSliceMs ? ms : kSliceMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
    }
}

// With "Continue files of earlier runs", a picture whose own file is already there asks only
// for what that file lacks.
void Job::ContinueEarlierFile() {
    if (kind_ != ItemKind::Picture || !CurrentPreferences.ContinueEarlierFiles) return;
    {
        GlobalLockGuard lock(GlobalLock());
        if (s_.resumeSize > 0) return;  // an attempt of this run goes first
    }
    std::optional<EarlierFile> earlier = FindEarlierFile(host_, path_);
    if (!earlier) return;
    if (earlier->size == 0) {
        // Nothing to continue, and the name is to be the picture's own again.
        RemoveUnfinishedFile(earlier->path);
        return;
    }
    continuing_ = true;
    if (earlier->timeFromServer) ifRange_ = HttpDate(earlier->modified);
    GlobalLockGuard lock(GlobalLock());
    s_.resumeSize = earlier->size;
    s_.resumeFile = earlier->path;
}

void Job::ReportAlreadyComplete() {
    SkippedPictures.fetch_add(1);
    if (Settle()) AccountStored(true);
    ShowThreadStatus(slot_, job_texts::kAlreadyComplete, path_);
}

bool Job::Prepare() {
    KVX_TRACE("RetrieverThread(): entered.");
    ClearLastFailure(slot_);
    {
        GlobalLockGuard lock(GlobalLock());
        // Saturates: a wrapped count would make the item look fresh again.
        if (s_.retryCount < UINT16_MAX) ++s_.retryCount;
        s_.busy = true;
        kind_ = s_.kind;
    }
    Status(kRetrieving, s_.url);

    bool created = false;
    {
        // A connection kept from the last job stays until ConnectAndSend knows the server.
        GlobalLockGuard lock(GlobalLock());
        if (!s_.connection) s_.connection.reset(new (std::nothrow) CHTTPConnection());
        created = s_.connection != nullptr;
    }
    if (!created) {
        StatusAndLog(kAllocError, {}, {});
        RequeueWithoutResume();
        return false;
    }

    // ftp:, file:, javascript: and the like are never fetched as if they were http.
    if (RefuseUnfetchableUrl(slot_, s_.url, s_.baseUrl)) {
        Fail(FailureClass::BadAddress);
        return false;
    }
    // A reference that does not resolve names no host; taken alone it would pass for one.
    if (!MakeFullUrl(fullUrl_, s_.url, s_.baseUrl)) fullUrl_.clear();
    // One parse gives host, path, credentials, scheme and port: a parse for each cost a fifth
    // of a small picture's own work.
    ParsedUrl parts = ResolveUrl(fullUrl_, "");
    if (!parts.valid || parts.host.empty()) {
        Status(kNoHostStatus, s_.url);
        Log(kNoHostLog);
        Fail(FailureClass::BadAddress);
        return false;
    }
    host_ = std::move(parts.host);
    if (parts.path.empty()) {
        Status(kNoPathStatus, s_.url);
        Log(kNoPathLog);
        Fail(FailureClass::BadAddress);
        return false;
    }
    path_ = std::move(parts.path);
    if (parts.user.empty()) {
        user_.clear();
        password_.clear();
    } else {
        user_ = UnescapeUrl(parts.user);
        password_ = UnescapeUrl(parts.password);
    }
    ValidateResume(slot_);
    ContinueEarlierFile();
    secure_ = SchemeOf(parts.scheme) == UrlScheme::Https;
    port_ = static_cast<uint16_t>(static_cast<uint32_t>(parts.port) & 0xFFFFu);
    if (port_ == 0) port_ = secure_ ? 443 : 80;
    server_ = ServerKeyOf(fullUrl_);
    // The URL's own credentials belong to it; the project's go only to the site's own server,
    // so a page or redirect that leads elsewhere cannot collect them with a challenge.
    serverCredentials_ =
        (!user_.empty() && !password_.empty()) || SameServer(fullUrl_, PlainSiteUrl());
    NoteUrlRetrieving(fullUrl_);

    std::string lowerHost;
    for (char c : host_) lowerHost += LowerAscii(c);
    origin_ = lowerHost + ":" + std::to_string(port_);
    {
        // A challenge is answered only for the server that sent it: credentials never go to
        // another host, even when an item carrying a challenge ends up elsewhere.
        GlobalLockGuard lock(GlobalLock());
        if (s_.auth.scheme != 0 && s_.auth.origin != origin_) s_.auth = AuthState{};
    }
    return true;
}

void Job::Run() {
    CurrentFrontEnd().SetThreadProgress(slot_, {TransferProgress::Phase::Connecting, 0, 0});
    if (!Prepare()) return;
    if (!ConnectAndSend()) return;
    if (!ReadHeader()) return;
    if (startOver_) {
        PrepareToStartOver();
        if (!ConnectAndSend()) return;
        if (!ReadHeader()) return;
    }
    if (!ActOnReply()) return;
    if (!TypeCheck()) return;
    if (!PrepareBody()) return;
    EndOfTransfer(BodyLoop());
}

void Job::End() {
    if (!settled_) {
        // Every way out of a job settles its item; this one found none (an exception).
        KVX_TRACE("RetrieverThread(): the item ended unsettled.");
        Fail(FailureClass::Other);
    }
    {
        GlobalLockGuard lock(GlobalLock());
        if (s_.keptServer.empty()) s_.connection.reset();
    }
    // A file left open by an unexpected exit is closed so that its descriptor is not lost.
    CloseTargetFile(slot_, CalendarTime{});
    // The last job's picture, when this job sent no request it could be stored behind.
    if (!handedOver_) StorePictureBehind(slot_);
    CurrentFrontEnd().SetThreadProgress(slot_, {});
    ShowThreadStatus(slot_, {}, {});
    EndOfJob(slot_);
}

}  // namespace kvx::job_phases

namespace kvx {

void RetrieverThread(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    job_phases::Job job(slot);
    try {
        job.Run();
    } catch (const std::exception& e) {
        KVX_TRACE("RetrieverThread(): " << e.what());
    }
    job.End();
}

}  // namespace kvx
