#pragma once
// What the retrieval job's files share: its state, the texts it reports and the phases it runs
// through. Each phase has a file of its own (job_*.cpp); nothing outside them includes this, the
// dispatcher knows only RetrieverThread (engine/job.h).

#include <cstdint>
#include <memory>
#include <string>

#include "engine/body_decoder.h"
#include "engine/link_extraction.h"
#include "engine/run_account.h"
#include "engine/status.h"
#include "engine/store_behind.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "http/connection.h"
#include "http/persistence.h"
#include "http/reply.h"
#include "model/item_kind.h"
#include "platform/sync.h"
#include "texts/ui_strings.h"

namespace kvx::job_phases {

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
void AddRequestField(std::string& request, const std::string& field);

// An HTTP date (RFC 1123) of seconds since 1970, in English whatever the locale.
std::string HttpDate(int64_t seconds);

// 404, 410 and 403 say the picture is not there for us; other refusals are the server's own.
FailureClass ClassOfRefusal(int32_t code);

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
    bool HandOverPicture();
    bool WriteGatheredPicture(LoopEnd& how);
    bool OpenPictureFile(const std::string& storedPath, std::string& resumeFile,
                         uint32_t resumeSize);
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
    // A whole small picture is gathered here and stored behind the job (store_behind.h).
    bool storesBehind_ = false;
    bool handedOver_ = false;  // ... and it waits in the slot
    PictureToStore behind_;

    char body_[kBodyBufferSize] = {};
    int32_t pendingCount_ = 0;
    char chunkLine_[kChunkLineSize] = {};
    unsigned char raw_[CProtocolConnection::kBufferSize] = {};
};

}  // namespace kvx::job_phases
