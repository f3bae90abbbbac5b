// The job's reply header: reading it, classifying the reply, and the first decisions it forces
// (a busy server, a refusal, a challenge, a file to start over, a type that is not the item's).
// Apart because everything here is judged before a byte of the body is read.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/job_phases.h"
#include "engine/job_texts.h"
#include "engine/picture_by_type.h"
#include "engine/reply_framing.h"
#include "engine/server_wait.h"
#include "http/cookie_jar.h"
#include "http/reply_header.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/ui_format.h"

namespace kvx::job_phases {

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

// The server answered 429 or 503: it gets no new request for the time it asked for (or the
// growing pause), and the item waits in the queue meanwhile.
void Job::WaitForServer() {
    const int32_t seconds = NoteServerBusy(server_, info_.retryAfterSeconds);
    const std::string detail = statusLine_ + " (waiting " + std::to_string(seconds) + " s)";
    StatusAndLog(kNegativeReply, detail, detail);
    Requeue(0, {}, nullptr, false);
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
    ReplySwitches switches;
    {
        GlobalLockGuard lock(GlobalLock());
        switches = ReplySwitchesOf(CurrentProject, CurrentPreferences);
    }
    if (!serverCredentials_ && code == 401) {
        // No credentials for this server: its challenge is a refusal like any other.
        type_ = REPLY_BAD;
    } else {
        type_ = GetReplyType(statusLine_, password_.empty() ? std::string() : user_, switches);
    }
    serverBusy_ =
        type_ == REPLY_BAD && (code == 429 || code == 503) && CurrentPreferences.HonourRetryAfter;
    if (!serverBusy_) NoteServerAnswered(server_);

    info_ = ReplyInfo{};
    for (const std::string& field : header.fields) {
        ParseReplyField(field, &s_.auth, info_, switches);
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

}  // namespace kvx::job_phases
