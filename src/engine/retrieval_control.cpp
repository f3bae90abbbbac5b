#include "engine/retrieval_control.h"

#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "http/url.h"
#include "platform/dialogs.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "model/project.h"
#include "texts/ui_strings.h"

namespace kvx {

std::atomic<uint32_t> AutosaveTicks{0};
std::atomic<uint32_t> WatchdogTicks{0};

namespace {

// These are text numbers: kStringAborted goes to SetAbortReason as a number, the others are looked
// up through UiText when a box is shown.
constexpr int kStringAborted = 114;
constexpr int kStringNoUrl = 115;
constexpr int kStringNoUrlCaption = 116;
constexpr int kStringFolderGenerated = 117;
constexpr int kStringFolderGeneratedCaption = 118;
constexpr int kStringOffline = 119;
constexpr int kStringOfflineCaption = 120;

// All three count calls of RetrievalTimerTick, so they mean seconds only as long as the caller
// keeps its 1000 ms interval.
constexpr uint32_t kWatchdogEveryTicks = 10;
constexpr uint32_t kTicksPerMinute = 60;
constexpr uint32_t kRunSaveEveryTicks = 30;

// The series is built from the site URL as written; a scheme other than http and https would
// otherwise be sent to an HTTP server (or fail item by item).
bool SiteUrlFetchable(std::string& scheme) {
    std::string siteUrl;
    {
        GlobalLockGuard lock(GlobalLock());
        siteUrl = CurrentProject.SiteUrl;
    }
    // The base is empty, so the site URL has to be fetchable by itself. The scheme is handed back
    // for the caller's message.
    return IsFetchableUrl(siteUrl, "", &scheme);
}

}  // namespace

StartResult StartRetrieval() {
    if (RetrievalManagerActive()) return StartResult::StillRunning;

    bool noUrl;
    {
        GlobalLockGuard lock(GlobalLock());
        noUrl = CurrentProject.SiteUrl.empty();
    }
    if (noUrl) {
        ShowMessageBox(UiText(kStringNoUrl), UiText(kStringNoUrlCaption), BoxIcon::Warning);
        return StartResult::NoSiteUrl;
    }
    if (std::string scheme; !SiteUrlFetchable(scheme)) {
        ShowMessageBox("The site URL's scheme \"" + scheme +
                           "\" is not supported: only http:// and https:// URLs are retrieved.",
                       "Unsupported URL", BoxIcon::Warning);
        return StartResult::UnsupportedScheme;
    }
    if (!EnsureSubstituteChar()) return StartResult::SubstituteInserted;

    bool noFolder;
    {
        GlobalLockGuard lock(GlobalLock());
        noFolder = CurrentProject.TargetFolder.empty();
        // The generated folder stays in the project even if a later check refuses the start, so
        // the next Start finds it filled and shows no box.
        if (noFolder) CurrentProject.TargetFolder = MakeTargetFolderName();
    }
    if (noFolder) {
        CurrentFrontEnd().RefreshMainWindow();
        ShowMessageBox(UiText(kStringFolderGenerated), UiText(kStringFolderGeneratedCaption),
                       BoxIcon::Information);
    }

    bool noReferer;
    {
        GlobalLockGuard lock(GlobalLock());
        noReferer = CurrentProject.Referer.empty();
        if (noReferer) {
            CurrentProject.Referer = MakeDefaultReferer();
            // As taking the window's fields would: a Referer that is there is sent.
            CurrentProject.SendReferer = !CurrentProject.Referer.empty();
        }
    }
    if (noReferer) CurrentFrontEnd().RefreshMainWindow();

    if (!IsOnline()) {
        ShowMessageBox(UiText(kStringOffline), UiText(kStringOfflineCaption), BoxIcon::Warning);
        return StartResult::NotOnline;
    }
    if (!SaveProjectBeforeStart()) return StartResult::NotSaved;

    AutosaveTicks = 0;
    // A flag left over from the previous run would turn the first press in the new run into an
    // abort instead of a stop.
    StopRequested = false;
    ClearAbortReason();
    return StartRetrievalManager() ? StartResult::Started : StartResult::NoThread;
}

StopResult StopOrAbortRetrieval() {
    if (!Retrieving.load()) return StopResult::NotRunning;
    StopResult result;
    if (StopRequested.load()) {
        SetAbortReason(kStringAborted);
        StartWatchdog(0);
        result = StopResult::Aborting;
    } else {
        {
            // With the wake-up under one hold of the lock: a manager that looks under it sees both.
            GlobalLockGuard lock(GlobalLock());
            StopRequested = true;
            WakeRetrievalManager();
        }
        result = StopResult::Stopping;
    }
    CurrentFrontEnd().RefreshMainWindow();
    return result;
}

// The result is dropped here. In the gap where Retrieving is already false but the old manager is
// still active, the press goes to StartRetrieval, which returns StillRunning and changes nothing.
void PressStartStopAbort() {
    if (Retrieving.load()) {
        StopOrAbortRetrieval();
    } else {
        StartRetrieval();
    }
}

void RetrievalTimerTick() {
    bool semaphoreExists;
    int32_t timeoutMinutes, autosaveMinutes;
    {
        GlobalLockGuard lock(GlobalLock());
        semaphoreExists = SlotSemaphore != nullptr;
        timeoutMinutes = CurrentProject.TimeoutMinutes;
        autosaveMinutes = CurrentProject.AutosaveMinutes;
    }
    if (!Retrieving.load() || !semaphoreExists) return;

    CountStat(CurrentProject.SessionSeconds);
    CountStat(CurrentProject.TotalSeconds);
    // Comes after the second is counted, because UpdateStatistics also works out ThrottleDelayMs
    // from TotalSeconds.
    UpdateStatistics();

    // fetch_add returns the old value, hence the + 1: an old value of 9 makes this the tenth tick.
    if (WatchdogTicks.fetch_add(1) + 1 >= kWatchdogEveryTicks) {
        StartWatchdog(timeoutMinutes);
        WatchdogTicks = 0;
    }
    // A negative period (only a damaged project file holds one) never autosaves. While it runs,
    // the counter and the queue are saved at least every kRunSaveEveryTicks, so that a run cut
    // short (killed, a power cut) fetches little a second time.
    uint32_t ticks = AutosaveTicks.fetch_add(1) + 1;
    // This test guards both conditions below, so a period of 0 turns off the kRunSaveEveryTicks
    // save as well. It also keeps a negative value from reaching the unsigned cast.
    if (autosaveMinutes > 0 &&
        (ticks >= kRunSaveEveryTicks ||
         ticks / kTicksPerMinute >= static_cast<uint32_t>(autosaveMinutes))) {
        AutosaveProject();
        AutosaveTicks = 0;
    }
}

}  // namespace kvx
