#include "engine/job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "diag/trace_log.h"
#include "engine/body_decoder.h"
#include "engine/dispatcher.h"
#include "engine/job_texts.h"
#include "engine/kept_connection.h"
#include "engine/link_extraction.h"
#include "engine/picture_by_type.h"
#include "model/queue.h"
#include "engine/reply_framing.h"
#include "engine/run_account.h"
#include "engine/seen_urls.h"
#include "engine/server_wait.h"
#include "engine/status.h"
#include "engine/storage.h"
#include "engine/stored_name.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "platform/frontend.h"
#include "engine/transport.h"
#include "http/connection.h"
#include "http/cookie_jar.h"
#include "http/persistence.h"
#include "http/reply.h"
#include "http/reply_header.h"
#include "http/request.h"
#include "http/url.h"
#include "platform/ascii.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"

namespace kvx {

namespace {

// String table numbers of the job's texts.
enum Text : int {
    kRetrievingProgress = 126,
    kRetrieving = 127,
    kAllocError = 128,
    kNoHostStatus = 129,
    kNoHostLog = 130,
    kNoPathStatus = 131,
    kNoPathLog = 132,
    kConnecting = 133,
    kConnectFailed = 134,
    kRequesting = 135,
    kSendFailed = 136,
    kGettingReply = 137,
    kReplyFailed = 138,
    kNegativeReply = 139,
    kParsingReply = 140,
    kFileNotCreated = 141,
    kReading = 142,
    kBrokenLog = 143,
    kBrokenStatus = 144,
    kRetrievingOf = 145,
    kLengthDetail = 146,
    kIncompleteLog = 147,
    kWrongLengthStatus = 148,
    kQuitting = 149,
    kTooShort = 351,
    kRedirectError = 356,
    kHtmlForPicture = 366,
    kPictureForHtml = 367,
    kCouldNotResume = 392,
};

// Adds one field before the empty line that ends a request.
void AddRequestField(std::string& request, const std::string& field) {
    if (request.size() >= 2) request.insert(request.size() - 2, field + "\r\n");
}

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

constexpr int32_t kChunkLineSize = 256;
constexpr int kDisconnectPauseMs = 5000;
// Progress of a transfer is shown at most this often; every block still counts as activity.
constexpr uint32_t kProgressIntervalMs = 50;

// How the body loop was left.
enum class LoopEnd {
    Continue,      // go on with the next pass
    Done,          // the data ended (or the job stops reading by itself)
    Broken,        // a read failed
    WriteFailed,   // the picture file did not take every byte
    DecodeFailed,  // the coded body is not a valid stream
};

class Job {
public:
    explicit Job(int slot) : slot_(slot), s_(Slots[static_cast<size_t>(slot)]) {}
    ~Job() = default;

    void Run();
    void End();

private:
    void Status(int text, const std::string& detail = {}) {
        ShowThreadStatus(slot_, UiText(text), detail);
    }
    void Log(int text, const std::string& detail = {}) { LogError(slot_, UiText(text), detail); }
    void StatusAndLogText(const std::string& text, const std::string& detail) {
        ShowThreadStatus(slot_, text, detail);
        LogError(slot_, text, detail);
    }
    void StatusAndLog(int text, const std::string& statusDetail, const std::string& logDetail) {
        Status(text, statusDetail);
        Log(text, logDetail);
    }

    // A retry waits its growing pause unless it answers a challenge or only waited for its server.
    // When the queue refuses it, the item ends in the account: failed for onLimit when its
    // attempts are used up.
    void Requeue(uint32_t resumeSize, const std::string& resumeFile,
                 const AuthState* auth = nullptr, bool pause = true,
                 FailureClass onLimit = FailureClass::RetryLimit);
    void RequeueWithoutResume(FailureClass onLimit = FailureClass::RetryLimit) {
        Requeue(0, {}, nullptr, true, onLimit);
    }
    // As after a failed connect: the slot's resume information stays for the next attempt.
    void RequeueKeepingResume();
    // Answering a challenge does not use up an attempt; the slot's auth carries the challenge.
    void RequeueForChallenge();
    // A coded body is stored decoded, so its byte positions never match the file's, and a chunked
    // one names no range to continue: no resume.
    void RequeueWithResume(uint32_t size, FailureClass onLimit = FailureClass::RetryLimit) {
        if (coded_ || info_.chunked)
            RequeueWithoutResume(onLimit);
        else
            Requeue(size, ResumeFile(), nullptr, true, onLimit);
    }

    // The item's end in the run's account; each job settles its item once (a re-queue settles
    // it as continued).
    bool Settle();
    void Fail(FailureClass c);
    void Drop() {
        if (Settle()) AccountDropped();
    }
    std::string ItemUrl() const { return fullUrl_.empty() ? s_.url : fullUrl_; }
    void QueueRedirect();
    std::string ResumeFile() {
        GlobalLockGuard lock(GlobalLock());
        return s_.resumeFile;
    }

    // Sleeps up to ms, in short slices, and returns early when the job is aborted.
    void Pause(int32_t ms);
    bool Aborted() const;

    bool Prepare();
    void ContinueEarlierFile();
    void ReportAlreadyComplete();
    bool ServerAskedToWait();
    void WaitForServer();
    bool ConnectAndSend();
    bool Connect();
    bool SendRequest();
    bool AwaitReply();
    bool RetryOnNewConnection(int failText);
    void ReportBrokenReply(const std::string& problem);
    void PrepareToStartOver();
    bool Keepable(LoopEnd how, bool complete);
    bool ReadHeader();
    bool ActOnReply();
    bool TypeCheck();
    bool PrepareBody();
    LoopEnd BodyLoop();
    bool ReadBody(int32_t maximum, int32_t& count);
    LoopEnd TakeRead(int32_t count);
    void ReportBroken(uint32_t resumeSize, FailureClass onLimit = FailureClass::RetryLimit);
    LoopEnd PlainPass();
    LoopEnd ChunkPass();
    LoopEnd Deliver(const char* data, int32_t count);
    LoopEnd Consume(int32_t count);
    void ShowProgress(bool always);
    void ShowPendingProgress();
    void EndOfTransfer(LoopEnd how);
    uint32_t BytesOnDisk();

    int slot_;
    ThreadSlot& s_;
    std::string fullUrl_, host_, path_, user_, password_, origin_;
    std::string server_;       // ServerKeyOf(fullUrl_): what a server's wait applies to
    bool serverBusy_ = false;  // a 429 or 503 that asks to wait
    uint16_t port_ = 80;
    std::string target_;  // the host connected to: the URL's, or the proxy
    uint16_t targetPort_ = 80;
    std::string connectionKey_;  // ServerKey of the connection
    std::string request_;
    uint32_t rangeAsked_ = 0;  // the offset of the request's Range; 0 when it sent none
    bool reused_ = false;      // the request went out on a connection kept from the last job
    uint32_t sentTick_ = 0;    // TickCount32() when the request was written
    uint32_t replyMs_ = 0;     // how long the reply's header took to come after that
    bool asksToKeep_ = false;  // the request asks for a persistent connection
    ReplyPersistence persistence_;
    // https: TLS to the server, through the proxy's tunnel when the connection goes to a proxy.
    bool secure_ = false;
    bool viaProxy_ = false;
    std::string statusLine_;
    ReplyType type_ = REPLY_BAD;
    ReplyInfo info_;
    int32_t expected_ = 0;
    bool lengthKnown_ = false;  // the body ends at expected_ (a Content-Length, or a 206's range)
    uint32_t received_ = 0;  // counted unsigned so that a long body wraps instead of overflowing
    bool endOfData_ = false;
    bool firstChunk_ = true;
    bool lastChunkSeen_ = false;
    bool bufferFull_ = false;  // an unfinished tag took the whole body buffer
    bool coded_ = false;
    bool progressShown_ = false;    // a progress status of this transfer is on the line
    bool progressPending_ = false;  // a later one was held back
    uint32_t progressTick_ = 0;     // TickCount32() of the last one shown
    std::unique_ptr<BodyDecoder> decoder_;
    uint64_t decoded_ = 0;            // bytes a coded body has decoded to so far
    bool tooLarge_ = false;           // the decoded body passed its limit
    bool longerBody_ = false;         // the server sent more than its Content-Length
    bool keepsFile_ = false;          // a re-queue will continue this attempt's file
    bool serverCredentials_ = false;  // credentials may answer this server's challenges
    PageScan pageScan_;
    bool continuing_ = false;       // the resume information is an earlier run's file
    bool alreadyComplete_ = false;  // ... and the server says it is whole
    bool startOver_ = false;        // ... or its 416 did not prove it whole: fetch it whole
    std::string replaceFile_;       // the earlier file that the whole picture replaces
    std::string ifRange_;           // the earlier file's Last-Modified, for If-Range
    ItemKind kind_ = ItemKind::HtmlPage;
    bool settled_ = false;  // the item's end is in the account, or it went back into the queue

    char body_[kBodyBufferSize] = {};
    int32_t pendingCount_ = 0;
    char chunkLine_[kChunkLineSize] = {};
    unsigned char raw_[CProtocolConnection::kBufferSize] = {};
};

bool Job::Aborted() const {
    GlobalLockGuard lock(GlobalLock());
    return s_.timeoutMs < 0 || s_.abortRequested;
}

void Job::Pause(int32_t ms) {
    constexpr int32_t kSliceMs = 50;
    while (ms > 0 && !Aborted()) {
        int32_t step = ms < kSliceMs ? ms : kSliceMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
    }
}

bool Job::Settle() {
    if (settled_) {
        KVX_TRACE("RetrieverThread(): the item was settled already.");
        return false;
    }
    settled_ = true;
    return true;
}

void Job::Fail(FailureClass c) {
    if (Settle()) AccountFailed(c, ItemUrl(), LastFailure(slot_));
}

// 404, 410 and 403 say the picture is not there for us; other refusals are the server's own.
FailureClass ClassOfRefusal(int32_t code) {
    switch (code) {
        case 403:
        case 404:
        case 410:
            return FailureClass::NotFound;
        case 301:
        case 302:
        case 307:
        case 308:
            return FailureClass::Redirect;
        default:
            return FailureClass::Refused;
    }
}

void Job::Requeue(uint32_t resumeSize, const std::string& resumeFile, const AuthState* auth,
                  bool pause, FailureClass onLimit) {
    // A second re-queue of one attempt would put the item into the queue twice.
    if (!Settle()) return;
    if (resumeSize > 0) keepsFile_ = true;
    std::string url, baseUrl;
    ItemKind kind;
    uint16_t retryCount;
    {
        GlobalLockGuard lock(GlobalLock());
        url = s_.url;
        baseUrl = s_.baseUrl;
        kind = s_.kind;
        retryCount = s_.retryCount;
    }
    int64_t readyAt = 0;
    if (pause && auth == nullptr && CurrentPreferences.PauseBeforeRetry) {
        readyAt = SteadyNowMs() + RetryPauseMs(retryCount);
    }
    QueueAddResult result = QueueAddResult::Added;
    QueueAdd(url, baseUrl, kind, retryCount, &result, auth, resumeSize,
             resumeSize > 0 ? resumeFile : std::string(), readyAt, QueueEntry::Returning);
    switch (result) {
        case QueueAddResult::Added:
            break;
        case QueueAddResult::Duplicate:
            AccountMerged();
            break;
        case QueueAddResult::Excluded:
            AccountDropped();
            break;
        case QueueAddResult::RetryLimit:
            // The thread's abort button refuses the re-queue this way: the user's choice.
            if (s_.abortRequested.load()) {
                AccountDropped();
            } else {
                AccountFailed(onLimit, ItemUrl(), LastFailure(slot_));
            }
            break;
        case QueueAddResult::BadUrl:
            AccountFailed(FailureClass::BadAddress, ItemUrl(), LastFailure(slot_));
            break;
        case QueueAddResult::NoMemory:
            AccountFailed(FailureClass::Other, ItemUrl(), LastFailure(slot_));
            break;
    }
}

// A server that asked another job to wait gets no request from this one either: the item goes
// back as it came, its attempt not counted.
bool Job::ServerAskedToWait() {
    if (!CurrentPreferences.HonourRetryAfter || ServerWaitLeftMs(server_) == 0) return false;
    uint32_t size;
    std::string file;
    {
        GlobalLockGuard lock(GlobalLock());
        if (s_.retryCount > 0) --s_.retryCount;
        size = s_.resumeSize;
        file = s_.resumeFile;
    }
    Requeue(size, file, nullptr, false);
    return true;
}

// The server answered 429 or 503: it gets no new request for the time it asked for (or the
// growing pause), and the item waits in the queue meanwhile.
void Job::WaitForServer() {
    const int32_t seconds = NoteServerBusy(server_, info_.retryAfterSeconds);
    const std::string detail = statusLine_ + " (waiting " + std::to_string(seconds) + " s)";
    StatusAndLog(kNegativeReply, detail, detail);
    Requeue(0, {}, nullptr, false);
}

void Job::RequeueKeepingResume() {
    uint32_t size;
    std::string file;
    {
        GlobalLockGuard lock(GlobalLock());
        size = s_.resumeSize;
        file = s_.resumeFile;
    }
    Requeue(size, file);
}

void Job::RequeueForChallenge() {
    AuthState challenge;
    {
        GlobalLockGuard lock(GlobalLock());
        if (s_.retryCount > 0) --s_.retryCount;
        challenge = s_.auth;
    }
    Requeue(0, {}, &challenge);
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
    if (!GetUrlHost(fullUrl_, host_, "") || host_.empty()) {
        Status(kNoHostStatus, s_.url);
        Log(kNoHostLog);
        Fail(FailureClass::BadAddress);
        return false;
    }
    if (!GetUrlPath(fullUrl_, path_, "") || path_.empty()) {
        Status(kNoPathStatus, s_.url);
        Log(kNoPathLog);
        Fail(FailureClass::BadAddress);
        return false;
    }
    if (!GetUrlCredentials(fullUrl_, user_, password_)) {
        user_.clear();
        password_.clear();
    }
    ValidateResume(slot_);
    ContinueEarlierFile();
    secure_ = SchemeOf(ResolveUrl(fullUrl_, "").scheme) == UrlScheme::Https;
    if (!GetUrlPort(fullUrl_, port_, "") || port_ == 0) port_ = secure_ ? 443 : 80;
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

bool Job::ConnectAndSend() {
    if (ServerAskedToWait()) return false;
    bool useProxy;
    std::string proxyHost;
    uint16_t proxyPort;
    {
        GlobalLockGuard lock(GlobalLock());
        useProxy = CurrentPreferences.UseProxy;
        proxyHost = CurrentPreferences.ProxyUrl;
        proxyPort = CurrentPreferences.ProxyPort;
    }
    viaProxy_ = useProxy;
    target_ = useProxy ? proxyHost : host_;
    targetPort_ = useProxy ? proxyPort : port_;
    connectionKey_ = ServerKey(fullUrl_, host_, port_, useProxy, proxyHost, proxyPort);
    const uint32_t quietMs = QuietWaitMs(s_);
    reused_ = TakeKeptConnection(s_, connectionKey_);
    if (!s_.connection) {
        StatusAndLog(kAllocError, {}, {});
        RequeueWithoutResume();
        return false;
    }
    if (!reused_ && !Connect()) return false;
    if (reused_) {
        // As after a connect: an abort written meanwhile must survive.
        GlobalLockGuard lock(GlobalLock());
        s_.connection->socket->timeoutMs = s_.timeoutMs;
    }
    Status(kRequesting, path_);

    uint32_t resumeSize;
    {
        GlobalLockGuard lock(GlobalLock());
        resumeSize = s_.resumeSize;
    }
    rangeAsked_ = resumeSize > INT32_MAX ? 0 : resumeSize;
    GenerateRequest(request_, path_, host_, port_, s_.baseUrl, kind_ == ItemKind::Picture, user_,
                    password_, serverCredentials_ ? &s_.auth : nullptr,
                    static_cast<int32_t>(rangeAsked_), secure_);
    if (!ifRange_.empty()) AddRequestField(request_, "If-Range: " + ifRange_);
    AddCookiesToRequest(request_, JarCookiesFor(fullUrl_));
    if (KeepAliveForRun()) AskToKeep(request_);
    asksToKeep_ = RequestAsksToKeep(request_);
    // Whatever waits on a kept connection now was sent before this request: it is no reply to
    // it, and the connection is not to be trusted with it.
    if (reused_ && !KeptConnectionQuiet(slot_, *s_.connection, connectionKey_, quietMs)) {
        reused_ = false;
        s_.connection->Disconnect();
        if (!Connect()) return false;
    }
    if (!SendRequest()) {
        if (reused_) return RetryOnNewConnection(kSendFailed);
        StatusAndLog(kSendFailed, {}, {});
        RequeueWithoutResume();
        return false;
    }
    return true;
}

bool Job::Connect() {
    Status(kConnecting, target_);
    if (!s_.connection->Connect(target_, targetPort_)) {
        StatusAndLog(kConnectFailed, target_, target_);
        if (CurrentPreferences.CheckDisconnect) {
            Pause(kDisconnectPauseMs);
            SuccessiveFailures.fetch_add(1);
        }
        RequeueKeepingResume();
        return false;
    }
    {
        // Read the slot's value now: an abort written while connecting must survive.
        GlobalLockGuard lock(GlobalLock());
        if (s_.connection->socket) s_.connection->socket->timeoutMs = s_.timeoutMs;
    }
    if (secure_) {
        switch (OpenSecureChannel(slot_, *s_.connection, host_, port_, viaProxy_)) {
            case SecureChannel::Ready:
                break;
            case SecureChannel::Retry:
                RequeueWithoutResume();
                return false;
            case SecureChannel::RetryKeepResume:
                RequeueKeepingResume();
                return false;
            case SecureChannel::ProxyChallenge:
                RequeueForChallenge();
                return false;
            case SecureChannel::Untrusted:
                Fail(FailureClass::Certificate);
                return false;
            case SecureChannel::Refused:
                Fail(FailureClass::Refused);
                return false;
        }
    }
    SuccessiveFailures = 0;
    return true;
}

bool Job::SendRequest() {
    ConnectionSocket* socket = s_.connection->socket.get();
    sentTick_ = TickCount32();
    return socket != nullptr && socket->Send(request_.data(), request_.size());
}

// A kept connection that the server closed meanwhile fails before any byte of the reply: the
// request goes once more, on a new connection. False when that fails too (reported and
// re-queued) or the job was aborted (reported with failText).
bool Job::RetryOnNewConnection(int failText) {
    reused_ = false;
    if (Aborted()) {
        StatusAndLog(failText, {}, {});
        RequeueWithoutResume();
        return false;
    }
    s_.connection->Disconnect();
    if (!Connect()) return false;
    if (!SendRequest()) {
        StatusAndLog(kSendFailed, {}, {});
        RequeueWithoutResume();
        return false;
    }
    return true;
}

// On a kept connection, waits for the reply's first bytes, and retries on a new connection
// when none come.
bool Job::AwaitReply() {
    if (!reused_) return true;
    int32_t count = 0;
    if (s_.connection->FillBuffer(&count) && count > 0) return true;
    if (!RetryOnNewConnection(kReplyFailed)) return false;
    Status(kGettingReply);
    return true;
}

// Not the reply that was asked for, or not one reply at all: another attempt may get a sound
// one. An earlier run's file is found again by that attempt; this run's partial file is kept.
void Job::ReportBrokenReply(const std::string& problem) {
    StatusAndLogText(job_texts::kBrokenReply, problem);
    if (continuing_)
        RequeueWithoutResume();
    else
        RequeueKeepingResume();
}

bool Job::ReadHeader() {
    Status(kGettingReply);
    if (!AwaitReply()) return false;
    ReplyHeader header;
    const HeaderRead read = ReadReplyHeader(*s_.connection, header);
    replyMs_ = TickCount32() - sentTick_;
    CountBytes(static_cast<uint32_t>(std::min<uint64_t>(header.lineBytes, UINT32_MAX)));
    if (read == HeaderRead::Failed) {
        StatusAndLog(kReplyFailed, {}, {});
        RequeueWithoutResume();
        return false;
    }
    SuccessiveFailures = 0;
    if (read == HeaderRead::TooLarge) {
        ReportBrokenReply(FormatText(job_texts::kHeaderTooLarge,
                                     {static_cast<uint32_t>(kMaxHeaderBytes),
                                      static_cast<uint32_t>(kMaxHeaderLines)}));
        return false;
    }
    statusLine_ = header.statusLine;
    // URL credentials count only when both parts are there, as the request sends them only then;
    // otherwise the same challenge would come back without end.
    NoteReplyStatus(statusLine_, persistence_);
    const int32_t code = ReplyStatusCode(statusLine_);
    if (!serverCredentials_ && code == 401) {
        // No credentials for this server: its challenge is a refusal like any other.
        type_ = REPLY_BAD;
    } else {
        type_ = GetReplyType(statusLine_, password_.empty() ? std::string() : user_);
    }
    serverBusy_ =
        type_ == REPLY_BAD && (code == 429 || code == 503) && CurrentPreferences.HonourRetryAfter;
    if (!serverBusy_) NoteServerAnswered(server_);

    info_ = ReplyInfo{};
    for (const std::string& field : header.fields) {
        ParseReplyField(field, &s_.auth, info_);
        NoteReplyField(field, persistence_);
    }
    for (const std::string& name : header.droppedFields) {
        LogError(slot_, job_texts::kFieldTooLong, name);
    }
    KeepReplyCookies(info_.setCookies, fullUrl_);
    if (!info_.serverChallengeFirst) {
        GlobalLockGuard lock(GlobalLock());
        if (s_.auth.scheme != 0) s_.auth.origin = origin_;
    }

    if (continuing_ && code == 416) {
        // The range asked for lies past the picture's end. The earlier run's file is whole only
        // when the server names its very size; otherwise it is not this picture.
        alreadyComplete_ = RangeProvesFileWhole(info_, rangeAsked_);
        startOver_ = !alreadyComplete_;
        type_ = REPLY_BAD_NO_QUEUE;
    }
    // A busy server's reply is reported once its Retry-After is known.
    if (serverBusy_ || startOver_) {
        Status(kParsingReply);
    } else if (alreadyComplete_) {
        ReportAlreadyComplete();
    } else if (type_ == REPLY_BAD || type_ == REPLY_BAD_NO_QUEUE) {
        StatusAndLog(kNegativeReply, statusLine_, statusLine_);
    } else {
        Status(kParsingReply);
    }
    return true;
}

// The earlier run's file is not this picture's start: the whole picture is asked for on a new
// connection, and takes that file's place once it comes.
void Job::PrepareToStartOver() {
    startOver_ = false;
    continuing_ = false;
    ifRange_.clear();
    s_.connection->Disconnect();
    GlobalLockGuard lock(GlobalLock());
    replaceFile_ = s_.resumeFile;
    s_.resumeSize = 0;
    s_.resumeFile.clear();
}

bool Job::ActOnReply() {
    switch (type_) {
        case REPLY_OK:
            return true;
        case REPLY_BAD:
            if (serverBusy_) {
                WaitForServer();
            } else {
                // A 404 retried to the last attempt is still a picture that is not there.
                const FailureClass onLimit = ClassOfRefusal(ReplyStatusCode(statusLine_));
                RequeueWithoutResume(onLimit == FailureClass::NotFound ? onLimit
                                                                       : FailureClass::RetryLimit);
            }
            return false;
        case REPLY_BAD_NO_QUEUE:
            if (!alreadyComplete_) Fail(ClassOfRefusal(ReplyStatusCode(statusLine_)));
            return false;
        case REPLY_AUTH_NEEDED:
            RequeueForChallenge();
            return false;
        case REPLY_REDIRECT:
            QueueRedirect();
            return false;
    }
    return false;
}

// The redirect's target continues the item. One that cannot be followed, or that leads back into
// its own chain, fails the item; masks drop it; a target another item brought first merges it.
void Job::QueueRedirect() {
    if (info_.location.empty()) {
        StatusAndLog(kRedirectError, {}, {});
        Fail(FailureClass::Redirect);
        return;
    }
    if (RefuseTlsDowngrade(slot_, fullUrl_, info_.location) ||
        RefuseUnfetchableUrl(slot_, info_.location, fullUrl_)) {
        Fail(FailureClass::Redirect);
        return;
    }
    std::string url, resolved;
    uint16_t retryCount;
    {
        GlobalLockGuard lock(GlobalLock());
        url = s_.url;
        retryCount = s_.retryCount;
    }
    // A relative Location cannot be resolved against a relative item URL: the item's
    // full URL then serves as the base.
    std::string base = MakeFullUrl(resolved, info_.location, url) ? url : fullUrl_;
    QueueAddResult added = QueueAddResult::Added;
    // A target already seen is not fetched again, unless it is this very URL (a server
    // that sets a cookie and sends the client back).
    CarryPictureType(fullUrl_, info_.location, base);
    std::string target;
    const bool resolves = MakeFullUrl(target, info_.location, base);
    if (resolves && target != fullUrl_) {
        QueueAddOnce(info_.location, base, kind_, retryCount, &added,
                     QueueEntry::Returning);
    } else {
        QueueAdd(info_.location, base, kind_, retryCount, &added, nullptr, 0, {}, 0,
                 QueueEntry::Returning);
    }
    // A chain or loop that runs out of attempts, or a target that is no URL, ends here:
    // it must say so rather than vanish.
    switch (added) {
        case QueueAddResult::Added:
            if (Settle() && resolves) NoteRedirect(fullUrl_, target);
            break;
        case QueueAddResult::RetryLimit:
            StatusAndLogText(job_texts::kRedirectRetryLimit, info_.location);
            Fail(FailureClass::Redirect);
            break;
        case QueueAddResult::BadUrl:
        case QueueAddResult::NoMemory:
            StatusAndLogText(job_texts::kRedirectBadUrl, info_.location);
            Fail(FailureClass::Redirect);
            break;
        case QueueAddResult::Excluded:
            Drop();
            break;
        case QueueAddResult::Duplicate:
            if (resolves && RedirectLoops(fullUrl_, target)) {
                StatusAndLogText(job_texts::kRedirectLoop, info_.location);
                Fail(FailureClass::Redirect);
            } else if (Settle()) {
                AccountMerged();
            }
            break;
    }
}

bool Job::TypeCheck() {
    // Fetched on the chance of a picture, which the reply's type does not bear out.
    if (kind_ == ItemKind::Picture && NotTheExpectedPicture(fullUrl_, info_)) {
        Drop();
        return false;
    }
    bool pictureToHtml, htmlToPicture;
    {
        GlobalLockGuard lock(GlobalLock());
        pictureToHtml = CurrentProject.AllowPictureToHtml;
        htmlToPicture = CurrentProject.AllowHtmlToPicture;
    }
    if (kind_ == ItemKind::Picture && info_.contentKind == 0) {
        if (!pictureToHtml) {
            StatusAndLog(kHtmlForPicture, {}, {});
            Drop();
            return false;
        }
        kind_ = ItemKind::HtmlPage;
    } else if (kind_ == ItemKind::HtmlPage && info_.contentKind == 1) {
        if (!htmlToPicture) {
            StatusAndLog(kPictureForHtml, info_.pictureExtension, info_.pictureExtension);
            Drop();
            return false;
        }
        kind_ = ItemKind::Picture;
    }
    GlobalLockGuard lock(GlobalLock());
    s_.kind = kind_;
    return true;
}

bool Job::PrepareBody() {
    ContentCoding coding = ContentCodingOf(info_.contentEncoding);
    coded_ = coding == ContentCoding::Gzip || coding == ContentCoding::Deflate;
    if (coded_) decoder_ = std::make_unique<BodyDecoder>(coding);

    uint32_t resumeSize;
    std::string resumeFile;
    {
        GlobalLockGuard lock(GlobalLock());
        resumeSize = s_.resumeSize;
        resumeFile = s_.resumeFile;
    }
    const BodyFraming framing = FrameBody(ReplyStatusCode(statusLine_), info_, rangeAsked_);
    if (framing.broken) {
        ReportBrokenReply(framing.problem);
        return false;
    }
    // A range of a coded body cannot continue a file of decoded bytes.
    if (framing.resumes && coded_) {
        ReportBrokenReply("a range of a coded body");
        return false;
    }
    if (resumeSize > 0 && !framing.resumes) {
        if (continuing_ && !coded_ && !info_.chunked && info_.lengthGiven &&
            info_.contentLength == static_cast<int32_t>(resumeSize)) {
            // The whole picture is as long as the earlier file: that file is it.
            ReportAlreadyComplete();
            return false;
        }
        // A server that ignores ranges is no fault when an earlier run's file is continued.
        if (!continuing_) Log(kCouldNotResume, resumeFile);
        // The body starts over: the partial file would only lie beside it, and its name is
        // free again for the new one.
        RemoveUnfinishedFile(resumeFile);
        resumeSize = 0;
        resumeFile.clear();
        GlobalLockGuard lock(GlobalLock());
        s_.resumeSize = 0;
        s_.resumeFile.clear();
    }
    // This reply's own framing, never an earlier attempt's.
    expected_ = framing.expected;
    lengthKnown_ = framing.lengthKnown;

    if (kind_ == ItemKind::Picture) {
        bool excludeShort;
        int32_t minBytes;
        {
            GlobalLockGuard lock(GlobalLock());
            excludeShort = CurrentProject.ExcludeShortPictures;
            minBytes = CurrentProject.MinPictureBytes;
        }
        if (excludeShort && expected_ > 0 && expected_ < minBytes) {
            std::string text = FormatText(UiText(kTooShort), {expected_});
            ShowThreadStatus(slot_, text, {});
            LogError(slot_, text, {});
            Drop();
            return false;
        }
        if (lengthKnown_ && expected_ == 0) {
            StatusAndLogText(job_texts::kEmptyBody, path_);
            Fail(FailureClass::Refused);
            return false;
        }
        // The whole picture replaces the earlier run's file that was not its start.
        RemoveUnfinishedFile(replaceFile_);
        // Only this job changes its slot's resume fields, so the copies above are current.
        const std::string storedPath = StoredPicturePath(path_, info_.dispositionName);
        std::string failure;
        const int fd = OpenTargetFile(host_, storedPath, info_.pictureExtension, resumeFile,
                                      resumeSize, &failure);
        {
            GlobalLockGuard lock(GlobalLock());
            s_.fileFd = fd;
            if (fd >= 0) s_.resumeFile = resumeFile;
        }
        if (fd < 0) {
            const std::string detail = s_.url + " (" + failure + ")";
            StatusAndLog(kFileNotCreated, detail, detail);
            RequeueWithoutResume(FailureClass::Storage);
            return false;
        }
    }

    Status(kReading, path_);
    int32_t delay = ThrottleDelayMs;
    if (delay > 0) Pause(delay);

    received_ = resumeSize;
    pendingCount_ = 0;
    SuccessiveFailures = 0;
    endOfData_ = false;
    firstChunk_ = true;
    return true;
}

// A status for every block of 1 KiB cost more than receiving it, and nobody reads it that fast:
// progress is shown for the first block, the block that ends the data or reaches the length, and
// otherwise at most every kProgressIntervalMs.
void Job::ShowProgress(bool always) {
    const uint32_t now = TickCount32();
    const bool reachedLength = expected_ > 0 && received_ >= static_cast<uint32_t>(expected_);
    if (progressShown_ && !always && !reachedLength && now - progressTick_ < kProgressIntervalMs) {
        progressPending_ = true;
        NoteActivity(slot_, now);
        return;
    }
    progressShown_ = true;
    progressPending_ = false;
    progressTick_ = now;
    const bool lengthKnown = expected_ > 0 && !info_.chunked;
    CurrentFrontEnd().SetThreadProgress(
        slot_, {TransferProgress::Phase::Receiving, received_,
                lengthKnown ? static_cast<uint32_t>(expected_) : 0u});
    if (!CurrentFrontEnd().ShowsThreadStatus()) {
        // Nobody reads the line; the report still counts as the slot's activity.
        UpdateStatistics();
        NoteActivity(slot_, now);
        return;
    }
    if (lengthKnown) {
        double percent = static_cast<double>(received_) * 100.0 / expected_;
        ShowThreadStatus(slot_, FormatText(UiText(kRetrievingOf), {received_, expected_, percent}),
                         path_);
    } else {
        ShowThreadStatus(slot_, FormatText(UiText(kRetrievingProgress), {received_}), path_);
    }
}

// The last count held back is shown before the transfer's end is reported.
void Job::ShowPendingProgress() {
    if (progressPending_) ShowProgress(true);
}

// Hands count body bytes, already in the body buffer after the pending ones, to WriteBody.
LoopEnd Job::Consume(int32_t count) {
    pendingCount_ += count;
    if (kind_ != ItemKind::Picture) {
        // fullUrl_ is the page's address that links resolve against, built once per job.
        WritePageBody(fullUrl_, body_, pendingCount_, pageScan_);
    } else if (!WriteBody(slot_, body_, pendingCount_)) {
        return LoopEnd::WriteFailed;
    }
    return LoopEnd::Continue;
}

// Decodes count coded bytes into the body buffer, handing each decoded piece on.
LoopEnd Job::Deliver(const char* data, int32_t count) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    size_t left = static_cast<size_t>(count);
    for (;;) {
        int32_t room = kBodyBufferSize - pendingCount_;
        if (room <= 0) {
            // An unfinished tag fills the buffer: as with a plain body, the data ends here.
            bufferFull_ = true;
            endOfData_ = true;
            return LoopEnd::Continue;
        }
        size_t before = left;
        size_t produced = 0;
        BodyDecoder::Result r =
            decoder_->Decode(in, left, body_ + pendingCount_, static_cast<size_t>(room), produced);
        if (r == BodyDecoder::Result::Error) return LoopEnd::DecodeFailed;
        decoded_ += produced;
        if (!DecodedSizeAllowed(received_, decoded_)) {
            tooLarge_ = true;
            return LoopEnd::DecodeFailed;
        }
        if (produced > 0) {
            LoopEnd written = Consume(static_cast<int32_t>(produced));
            if (written != LoopEnd::Continue) return written;
        }
        if (r == BodyDecoder::Result::End || r == BodyDecoder::Result::NeedInput) {
            return LoopEnd::Continue;
        }
        if (produced == 0 && left == before) return LoopEnd::Continue;
    }
}

// Reads into the body buffer (plain) or the coded buffer, at most maximum bytes; 0 bytes when
// the body buffer has no room left.
bool Job::ReadBody(int32_t maximum, int32_t& count) {
    count = 0;
    if (coded_) {
        if (maximum > CProtocolConnection::kBufferSize) maximum = CProtocolConnection::kBufferSize;
        return s_.connection->ReadBytes(raw_, count, maximum);
    }
    if (maximum > kBodyBufferSize - pendingCount_) maximum = kBodyBufferSize - pendingCount_;
    if (maximum <= 0) {
        bufferFull_ = true;
        return true;
    }
    return s_.connection->ReadBytes(body_ + pendingCount_, count, maximum);
}

LoopEnd Job::TakeRead(int32_t count) {
    // Written only when set: five workers storing into one cache line per block slow each other.
    if (SuccessiveFailures.load(std::memory_order_relaxed) != 0) SuccessiveFailures = 0;
    CountBytes(static_cast<uint32_t>(count));
    received_ += static_cast<uint32_t>(count);
    ShowProgress(count == 0);
    return coded_ ? Deliver(reinterpret_cast<const char*>(raw_), count) : Consume(count);
}

LoopEnd Job::PlainPass() {
    // A body at its length is whole, whether or not the server keeps the connection open.
    if (lengthKnown_ && received_ >= static_cast<uint32_t>(expected_)) return LoopEnd::Done;
    int32_t count = 0;
    if (!ReadBody(kBodyBufferSize, count)) return LoopEnd::Broken;
    if (count == 0) endOfData_ = true;
    // Bytes past the announced length are not the body's: they are neither stored nor scanned.
    const bool pastLength = lengthKnown_ && count > 0 &&
                            static_cast<uint64_t>(received_) + static_cast<uint32_t>(count) >
                                static_cast<uint32_t>(expected_);
    if (pastLength) {
        count = received_ < static_cast<uint32_t>(expected_)
                    ? static_cast<int32_t>(static_cast<uint32_t>(expected_) - received_)
                    : 0;
        longerBody_ = true;
    }
    LoopEnd written = TakeRead(count);
    if (written != LoopEnd::Continue) return written;
    if (pastLength) return LoopEnd::Done;
    if (lengthKnown_ && received_ == static_cast<uint32_t>(expected_)) return LoopEnd::Done;
    return endOfData_ ? LoopEnd::Done : LoopEnd::Continue;
}

LoopEnd Job::ChunkPass() {
    if (!firstChunk_) {
        if (!s_.connection->ReadLine(chunkLine_, kChunkLineSize)) return LoopEnd::Broken;
        CountBytes(static_cast<uint32_t>(std::strlen(chunkLine_)));
    }
    firstChunk_ = false;
    if (!s_.connection->ReadLine(chunkLine_, kChunkLineSize)) return LoopEnd::Broken;
    const size_t lineLength = std::strlen(chunkLine_);
    CountBytes(static_cast<uint32_t>(lineLength));
    // A size line that filled its buffer was cut: what it said about the size is unknown (a
    // megabyte of leading zeros would read as the last chunk).
    if (lineLength >= static_cast<size_t>(kChunkLineSize - 1)) return LoopEnd::Broken;
    int32_t size = 0;
    if (!ParseChunkSize(chunkLine_, size)) return LoopEnd::Broken;
    expected_ = size;
    if (size == 0) {
        lastChunkSeen_ = true;
        return LoopEnd::Done;
    }
    int32_t done = 0;
    while (done < size) {
        int32_t count = 0;
        // No room (an unfinished tag fills the buffer) reads nothing, which inside a chunk is
        // a failed read.
        if (!ReadBody(size - done, count) || count == 0) return LoopEnd::Broken;
        done += count;
        LoopEnd written = TakeRead(count);
        if (written != LoopEnd::Continue) return written;
        if (bufferFull_) return LoopEnd::Broken;
    }
    return LoopEnd::Continue;
}

LoopEnd Job::BodyLoop() {
    for (;;) {
        // Read afresh each pass: the statistics refresh recomputes it.
        int32_t delay = ThrottleDelayMs;
        if (delay > 0) Pause(delay);
        LoopEnd how = info_.chunked ? ChunkPass() : PlainPass();
        if (how != LoopEnd::Continue) return how;
    }
}

uint32_t Job::BytesOnDisk() {
    int fd;
    {
        GlobalLockGuard lock(GlobalLock());
        fd = s_.fileFd;
    }
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        return 0;
    }
    return static_cast<uint32_t>(st.st_size);
}

void Job::ReportBroken(uint32_t resumeSize, FailureClass onLimit) {
    Status(kBrokenStatus, path_);
    Log(kBrokenLog);
    RequeueWithResume(resumeSize, onLimit);
}

void Job::EndOfTransfer(LoopEnd how) {
    ShowPendingProgress();
    // The gathered bytes reach the disk before anything is judged, so that resume information
    // never counts bytes the file did not take.
    if (kind_ == ItemKind::Picture && how != LoopEnd::WriteFailed && !FlushTargetFile(slot_)) {
        how = LoopEnd::WriteFailed;
    }
    bool failed = false;
    if (how == LoopEnd::Broken) {
        ReportBroken(received_);
    } else if (how == LoopEnd::WriteFailed) {
        // Only the bytes that reached the disk can be continued.
        ReportBroken(BytesOnDisk(), FailureClass::Storage);
        failed = true;
    } else if (how == LoopEnd::DecodeFailed) {
        // The same bytes would come again: a corrupt or bomb body is not retried.
        std::string detail;
        if (tooLarge_) {
            detail = FormatText(
                job_texts::kBombDetail,
                {static_cast<uint32_t>(std::min<uint64_t>(decoded_, UINT32_MAX)), received_});
        }
        ShowThreadStatus(slot_, job_texts::kCorruptBody, path_);
        LogError(slot_, job_texts::kCorruptBody, detail);
        Fail(FailureClass::Refused);
        failed = true;
    }
    if (longerBody_) {
        LogError(slot_, job_texts::kLongerThanAnnounced,
                 FormatText(job_texts::kAnnouncedDetail, {expected_}));
    }

    const bool haveLength = lengthKnown_;
    const uint32_t want = haveLength ? static_cast<uint32_t>(expected_) : 0;
    if (!info_.chunked && !failed && haveLength && received_ < want && endOfData_) {
        Log(kIncompleteLog, FormatText(UiText(kLengthDetail), {received_, want}));
        Status(kWrongLengthStatus, path_);
        RequeueWithResume(received_);
    }

    bool complete;
    if (failed) {
        complete = false;
    } else if (info_.chunked) {
        // Only the zero-size chunk tells that the body is whole.
        complete = lastChunkSeen_;
    } else {
        complete = (!haveLength && endOfData_) || (haveLength && received_ == want);
    }
    if (complete && coded_ && !bufferFull_ && !decoder_->Complete()) {
        // The coded stream stops short: what was decoded is not the whole body.
        ReportBroken(0);
        complete = false;
    }
    if (complete && kind_ == ItemKind::Picture && (coded_ ? decoded_ == 0 : received_ == 0)) {
        // Nothing came: a file of 0 bytes is no picture.
        StatusAndLogText(job_texts::kEmptyBody, path_);
        Fail(FailureClass::Refused);
        complete = false;
    }
    if (complete) {
        if (kind_ == ItemKind::Picture) {
            CountStat(CurrentProject.SessionPictures);
            CountStat(CurrentProject.TotalPictures);
            if (Settle()) AccountStored();
        } else {
            CountStat(CurrentProject.SessionPages);
            CountStat(CurrentProject.TotalPages);
            if (Settle()) AccountPageRead();
        }
    }

    if (kind_ == ItemKind::Picture) {
        CloseTargetFile(slot_, info_.lastModified);
        if (complete) CurrentFrontEnd().PictureStored(ResumeFile());
        // A failed attempt that no re-queue will continue leaves no file behind.
        if (!complete && !keepsFile_) RemoveUnfinishedFile(ResumeFile());
    }
    // Bytes beyond the body's length leave the connection in an unknown state.
    if (Keepable(how, complete) && !longerBody_) {
        KeepConnection(s_, connectionKey_, replyMs_);
    } else {
        s_.connection->Disconnect();
    }
    SuccessiveFailures = 0;
    Status(kQuitting);
}

// Both ends agreed to keep the connection, and it stands exactly at the end of this reply.
bool Job::Keepable(LoopEnd how, bool complete) {
    if (how != LoopEnd::Done || !complete || !asksToKeep_ || !ReplyAllowsKeep(persistence_) ||
        !KeepsConnectionsTo(connectionKey_)) {
        return false;
    }
    if (info_.chunked) {
        // The trailer fields after the last chunk end with an empty line.
        for (int lines = 0;; ++lines) {
            if (lines > 64 || !s_.connection->ReadLine(chunkLine_, kChunkLineSize) ||
                s_.connection->endOfStream) {
                return false;
            }
            if (chunkLine_[0] == '\0') break;
        }
    } else if (!lengthKnown_ || endOfData_) {
        return false;
    }
    // Bytes already there after the reply's end were sent unasked.
    return KeptConnectionQuiet(slot_, *s_.connection, connectionKey_, 0);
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
    CurrentFrontEnd().SetThreadProgress(slot_, {});
    ShowThreadStatus(slot_, {}, {});
    EndOfJob(slot_);
}

}  // namespace

void RetrieverThread(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    Job job(slot);
    try {
        job.Run();
    } catch (const std::exception& e) {
        KVX_TRACE("RetrieverThread(): " << e.what());
    }
    job.End();
}

}  // namespace kvx
