#include "engine/status.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "engine/display_text.h"
#include "model/queue.h"
#include "engine/server_wait.h"
#include "engine/thread_slot.h"
#include "platform/file_io.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"

namespace kvx {

std::atomic<int32_t> ThrottleDelayMs{0};
std::atomic<uint32_t> SkippedPictures{0};

namespace {

// The header and the prefix of an entry are cut at this length; message and detail never are.
constexpr size_t kEntryPieceMax = 1023;

const char* const kProgramTitle = "Korvexambler 1.9.2";

const std::string& KindText(ItemKind kind) { return UiText(kind == ItemKind::Picture ? 176 : 177); }

}  // namespace

std::string ErrorLogPath() {
    GlobalLockGuard lock(GlobalLock());
    std::string path = CurrentProject.TargetFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "Error.log";
}

namespace {

// Guarded by the global lock.
std::string g_errorLogFailure;
std::array<std::string, kSlotCount> g_lastFailure;

void NoteLogFailure(const std::string& path, int error) {
    g_errorLogFailure = path + ": " + std::strerror(error);
}

}  // namespace

std::string ErrorLogFailure() {
    GlobalLockGuard lock(GlobalLock());
    return g_errorLogFailure;
}

std::string LastFailure(int slot) {
    if (slot < 0 || slot >= kSlotCount) return {};
    GlobalLockGuard lock(GlobalLock());
    return g_lastFailure[static_cast<size_t>(slot)];
}

void ClearLastFailure(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    GlobalLockGuard lock(GlobalLock());
    g_lastFailure[static_cast<size_t>(slot)].clear();
}

void ClearErrorLogFailure() {
    GlobalLockGuard lock(GlobalLock());
    g_errorLogFailure.clear();
}

void LogError(int slot, const std::string& message, const std::string& detail) {
    CountStat(CurrentProject.SessionErrors);
    CountStat(CurrentProject.TotalErrors);

    GlobalLockGuard lock(GlobalLock());
    std::string prefix;
    if (slot >= 0 && slot < kSlotCount) {
        const ThreadSlot& s = Slots[static_cast<size_t>(slot)];
        if (!s.baseUrl.empty()) {
            prefix = FormatText(
                UiText(150), {slot + 1, KindText(s.kind), ShownText(s.url), ShownText(s.baseUrl)},
                kEntryPieceMax);
        } else {
            prefix = FormatText(UiText(151), {slot + 1, KindText(s.kind), ShownText(s.url)},
                                kEntryPieceMax);
        }
    }
    // Messages and details carry server texts and URLs: one entry stays one line, and no
    // password of a URL lands in the file.
    std::string entry = prefix + ShownText(message);
    if (!detail.empty()) entry += " " + ShownText(detail);
    if (slot >= 0 && slot < kSlotCount) {
        g_lastFailure[static_cast<size_t>(slot)] = detail.empty() ? message : message + " " + detail;
    }
    // A log that cannot be written must not hide the failure: the front end still gets it.
    CurrentFrontEnd().ErrorLogged(entry);

    const std::string path = ErrorLogPath();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        NoteLogFailure(path, errno);
        return;
    }
    bool written = true;
    if (::lseek(fd, 0, SEEK_END) == 0) {
        // Read with grep, less and tail: a header written with CR LF (built in or translated)
        // gets LF alone, as every entry.
        written = WriteAll(fd, LinuxLineEnds(FormatText(
                                   UiText(297), {kProgramTitle, CurrentProject.FileName},
                                   kEntryPieceMax)));
    }
    written = written && WriteAll(fd, entry + "\n");
    if (!written) NoteLogFailure(path, errno);
    ::close(fd);
}

void ShowThreadStatus(int slot, const std::string& text, const std::string& detail) {
    if (slot < 0 || slot >= kSlotCount) return;
    FrontEnd& frontEnd = CurrentFrontEnd();
    // The line is shown in a terminal or the window as it is: outside text is escaped here, once.
    if (frontEnd.ShowsThreadStatus()) {
        frontEnd.SetThreadStatus(
            slot, detail.empty() ? ShownText(text) : ShownText(text) + " " + ShownText(detail));
    }
    UpdateStatistics();
    // Refreshed with or without a window: the watchdog counts every report as activity.
    NoteActivity(slot, TickCount32());
}

void NoteActivity(int slot, uint32_t tick) {
    if (slot < 0 || slot >= kSlotCount) return;
    std::atomic_ref<uint32_t>(Slots[static_cast<size_t>(slot)].lastActivity).store(tick);
}

void CountBytes(uint32_t n) {
    CountStat(CurrentProject.SessionBytes, n);
    CountStat(CurrentProject.TotalBytes, n);
}

namespace {
// SteadyNowMs() when the running retrieval started; -1 while none runs.
std::atomic<int64_t> g_retrievalStartMs{-1};
}  // namespace

void StartRetrievalClock() { g_retrievalStartMs = SteadyNowMs(); }

void StopRetrievalClock() {
    const int64_t start = g_retrievalStartMs.exchange(-1);
    if (start < 0) return;
    const int64_t elapsed = SteadyNowMs() - start;
    if (elapsed > 0) {
        std::atomic_ref<uint64_t>(CurrentProject.SessionMilliseconds)
            .fetch_add(static_cast<uint64_t>(elapsed), std::memory_order_relaxed);
    }
}

uint64_t SessionRetrievalMs() {
    uint64_t ms = std::atomic_ref<uint64_t>(CurrentProject.SessionMilliseconds)
                      .load(std::memory_order_relaxed);
    const int64_t start = g_retrievalStartMs.load();
    if (start >= 0) {
        const int64_t running = SteadyNowMs() - start;
        if (running > 0) ms += static_cast<uint64_t>(running);
    }
    return ms;
}

std::string StatisticsLineFor(uint32_t pages, uint32_t pictures, uint32_t errors, uint32_t bytes,
                              uint32_t s, uint64_t ms) {
    // Bytes per second; the label has always said bps.
    uint64_t speed = 0;
    if (ms > 0) {
        speed = uint64_t{bytes} * 1000 / ms;
    } else if (s > 0) {
        speed = bytes / s;
    }
    // The first time field counts 60-hour units and the second hours modulo 60, as the line has
    // always shown them.
    return FormatText(UiText(187),
                      {pages, pictures, errors, bytes, static_cast<int>(s / 216000),
                       static_cast<int>((s / 3600) % 60), static_cast<int>((s / 60) % 60),
                       static_cast<int>(s % 60),
                       static_cast<int>(std::min<uint64_t>(speed, INT32_MAX))});
}

std::string StatisticsLine() {
    const Project& p = CurrentProject;
    return StatisticsLineFor(ReadStat(p.SessionPages), ReadStat(p.SessionPictures),
                             ReadStat(p.SessionErrors), ReadStat(p.SessionBytes),
                             ReadStat(p.SessionSeconds), SessionRetrievalMs());
}

std::string QueueSizeLine() { return FormatText(UiText(186), {QueueCount()}); }

void UpdateStatistics() {
    const Project& p = CurrentProject;
    FrontEnd& frontEnd = CurrentFrontEnd();
    const bool showsLines = frontEnd.ShowsStatisticsLines();
    if (showsLines) frontEnd.SetStatisticsLine(StatisticsLine());

    int32_t delay = 0;
    uint32_t totalSeconds = ReadStat(p.TotalSeconds);
    int32_t limit = CurrentPreferences.SpeedLimit;
    if (totalSeconds > 0 && limit > 0) {
        if (ReadStat(p.TotalBytes) / totalSeconds > static_cast<uint32_t>(limit)) delay = 1000;
        if (limit < 4096) delay += 1000;
        if (limit < 1600) delay += 1000;
        if (limit < 1024) delay += 1000;
    }
    ThrottleDelayMs = delay;

    if (showsLines) frontEnd.SetQueueSizeLine(QueueSizeLine());
    frontEnd.EnableErrorLogButton(ReadStat(p.TotalErrors) != 0);
}

}  // namespace kvx
