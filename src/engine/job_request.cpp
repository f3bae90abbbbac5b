// The job's request: connecting (or taking a kept connection), building the request and sending
// it, and sending it once more on a new connection when a kept one was closed meanwhile. Apart
// because it is the only phase that opens connections.

#include <string>

#include "engine/job_phases.h"
#include "engine/kept_connection.h"
#include "engine/server_wait.h"
#include "engine/transport.h"
#include "http/cookie_jar.h"
#include "http/request.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "platform/settings_store.h"

namespace kvx::job_phases {

// Adds one field before the empty line that ends a request.
void AddRequestField(std::string& request, const std::string& field) {
    if (request.size() >= 2) request.insert(request.size() - 2, field + "\r\n");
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
    RequestSettings settings;
    {
        GlobalLockGuard lock(GlobalLock());
        resumeSize = s_.resumeSize;
        settings = RequestSettingsOf(CurrentProject, CurrentPreferences);
    }
    rangeAsked_ = resumeSize > INT32_MAX ? 0 : resumeSize;
    GenerateRequest(request_, settings, path_, host_, port_, s_.baseUrl, kind_ == ItemKind::Picture,
                    user_, password_, serverCredentials_ ? &s_.auth : nullptr,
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
    if (socket == nullptr || !socket->Send(request_.data(), request_.size())) return false;
    // While the server prepares its answer, the slot's last picture is stored. The reply's time
    // is counted from then on: a slow disk is no slow server, whose connection must stay quiet
    // longer before it carries the next request.
    StorePictureBehind(slot_);
    sentTick_ = TickCount32();
    return true;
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

}  // namespace kvx::job_phases
