#include "engine/status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/display_text.h"
#include "engine/queue.h"
#include "engine/thread_slot.h"
#include "platform/file_io.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "project/project.h"
#include "project/settings_store.h"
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

void NoteLogFailure(const std::string& path, int error) {
    g_errorLogFailure = path + ": " + std::strerror(error);
}

}  // namespace

std::string ErrorLogFailure() {
    GlobalLockGuard lock(GlobalLock());
    return g_errorLogFailure;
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
        written = WriteAll(
            fd, FormatText(UiText(297), {kProgramTitle, CurrentProject.FileName}, kEntryPieceMax));
    }
    written = written && WriteAll(fd, entry + "\r\n");
    if (!written) NoteLogFailure(path, errno);
    ::close(fd);
}

void ShowThreadStatus(int slot, const std::string& text, const std::string& detail) {
    if (slot < 0 || slot >= kSlotCount) return;
    // The line is shown in a terminal or the window as it is: outside text is escaped here, once.
    CurrentFrontEnd().SetThreadStatus(
        slot, detail.empty() ? ShownText(text) : ShownText(text) + " " + ShownText(detail));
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

std::string StatisticsLineFor(uint32_t pages, uint32_t pictures, uint32_t errors, uint32_t bytes,
                              uint32_t s) {
    // The first time field counts 60-hour units and the second hours modulo 60, as the line has
    // always shown them.
    return FormatText(UiText(187),
                      {pages, pictures, errors, bytes, static_cast<int>(s / 216000),
                       static_cast<int>((s / 3600) % 60), static_cast<int>((s / 60) % 60),
                       static_cast<int>(s % 60), static_cast<int>(s ? bytes / s : 0)});
}

std::string StatisticsLine() {
    const Project& p = CurrentProject;
    return StatisticsLineFor(ReadStat(p.SessionPages), ReadStat(p.SessionPictures),
                             ReadStat(p.SessionErrors), ReadStat(p.SessionBytes),
                             ReadStat(p.SessionSeconds));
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
