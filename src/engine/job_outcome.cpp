// The job's outcome: settling the item in the run's account, re-queueing it for another attempt,
// following a redirect, and judging a finished transfer (stored, broken, kept connection). Apart
// because every way out of a job ends here.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "diag/trace_log.h"
#include "engine/job_phases.h"
#include "engine/job_texts.h"
#include "engine/kept_connection.h"
#include "engine/picture_by_type.h"
#include "engine/seen_urls.h"
#include "engine/server_wait.h"
#include "engine/storage.h"
#include "engine/transport.h"
#include "http/url.h"
#include "model/project.h"
#include "model/queue.h"
#include "platform/frontend.h"
#include "texts/ui_format.h"

namespace kvx::job_phases {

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
    const int64_t readyAt = pause && auth == nullptr ? RetryReadyAt(retryCount) : 0;
    QueueAddResult result = QueueAddResult::Added;
    QueueAdd(url, baseUrl, kind, retryCount, &result, auth, resumeSize,
             resumeSize > 0 ? resumeFile : std::string(), readyAt, QueueEntry::Returning);
    AccountRequeued(result, onLimit, s_.abortRequested.load(), ItemUrl(), LastFailure(slot_));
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
    // A whole picture gathered in memory waits in the slot, to be stored behind the slot's next
    // request and counted once its file holds it. One that came short, or a job run alone, is
    // written here, and is then judged and continued like any other.
    if (storesBehind_) {
        const bool whole = how == LoopEnd::Done && !settled_ &&
                           received_ == static_cast<uint32_t>(expected_);
        if (whole && HandOverPicture()) {
            handedOver_ = true;
            settled_ = true;
        } else if (!WriteGatheredPicture(how)) {
            return;
        }
    }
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
            // One handed over is counted once it is stored.
            if (!handedOver_) {
                CountStat(CurrentProject.SessionPictures);
                CountStat(CurrentProject.TotalPictures);
                if (Settle()) AccountStored();
            }
        } else {
            CountStat(CurrentProject.SessionPages);
            CountStat(CurrentProject.TotalPages);
            if (Settle()) AccountPageRead();
        }
    }

    if (kind_ == ItemKind::Picture) {
        CloseTargetFile(slot_, info_.lastModified);
        if (complete && !handedOver_) CurrentFrontEnd().PictureStored(ResumeFile());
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

bool Job::HandOverPicture() {
    {
        GlobalLockGuard lock(GlobalLock());
        behind_.queueUrl = s_.url;
        behind_.baseUrl = s_.baseUrl;
        behind_.retryCount = s_.retryCount;
    }
    behind_.fullUrl = ItemUrl();
    behind_.lastModified = info_.lastModified;
    return StoreBehind(slot_, std::move(behind_));
}

// Makes the picture's file as PrepareBody would have and writes what came into it, so that what
// follows finds the file it knows. False when the file could not be made: reported and re-queued.
bool Job::WriteGatheredPicture(LoopEnd& how) {
    storesBehind_ = false;
    std::string resumeFile;
    if (!OpenPictureFile(behind_.path, resumeFile, 0)) return false;
    int32_t count = static_cast<int32_t>(behind_.size);
    if (!WriteBody(slot_, behind_.bytes.get(), count) && how != LoopEnd::WriteFailed) {
        how = LoopEnd::WriteFailed;
    }
    behind_.bytes.reset();
    behind_.size = 0;
    return true;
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
    // Whether anything came after the reply's end is looked at once, right before the next
    // request goes (KeptConnectionQuiet), when unasked bytes have had longest to arrive; a look
    // here as well cost two system calls per picture.
    return true;
}

}  // namespace kvx::job_phases
