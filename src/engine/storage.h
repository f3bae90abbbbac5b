#pragma once
// Storing pictures under the project's target folder: continuing partial files, choosing names
// and mirrored folders, writing, and closing with the server's modification time. Every file and
// folder created lies under the target folder, whatever host and path the URL had.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/reply.h"

namespace kvx {

// Drops resume information that no longer fits the partial file on disk, or that names a file
// outside the target folder. The job calls it before connecting, without the lock.
void ValidateResume(int slot);

// The descriptor of the file to write, positioned for writing, or -1. On success resumeFile
// names the file; on failure, when failure is given, it gets the path and the system's reason.
// Takes the global lock only to read the project's fields.
int OpenTargetFile(const std::string& host, const std::string& path, const std::string& extension,
                   std::string& resumeFile, uint32_t resumeSize, std::string* failure = nullptr);

// Picture bytes are gathered per slot and reach the file in writes of this size, and at a flush
// or close: one write per received block of 1 KiB cost as much as receiving it.
inline constexpr size_t kPictureWriteSize = 64 * 1024;

// Hands the pendingCount bytes at the buffer's start to the slot's picture file (a page's bytes go
// to WritePageBody instead). False when they could not all be written (disk full, file too
// large): the transfer is then broken.
bool WriteBody(int slot, char* buffer, int32_t& pendingCount);

// Writes the picture bytes gathered for the slot. False when the file did not take them all; they
// are dropped either way, so the file's size tells what was stored.
bool FlushTargetFile(int slot);

// Flushes and closes the slot's picture file, giving it lastModified (UTC) when that is set.
void CloseTargetFile(int slot, const CalendarTime& lastModified);

// Makes the picture's file (named as OpenTargetFile names a new one), writes all of bytes, gives
// it lastModified and closes it: true, with storedPath naming the file, once it holds them all.
// Otherwise failure gets the path and the system's reason, and no file is left behind.
bool StoreWholePicture(const std::string& host, const std::string& path,
                       const std::string& extension, std::string_view bytes,
                       const CalendarTime& lastModified, std::string& storedPath,
                       std::string& failure);

// A picture an earlier run stored, or began to store, under the name the URL itself gives it.
struct EarlierFile {
    std::string path;
    uint32_t size = 0;
    // The file's time is a server's Last-Modified (a stored picture), not the time of its last
    // write (a cut one): only then may it go out as If-Range.
    bool timeFromServer = false;
    int64_t modified = 0;  // seconds since 1970, UTC
};

// The file that holds the picture of host and path from an earlier run, when one is there and
// its name can be no other URL's: the server's folders restored, every folder and the file
// name taken from the URL unchanged, and an extension that no reply would change. Folders that
// are links are not followed.
std::optional<EarlierFile> FindEarlierFile(const std::string& host, const std::string& path);

// Removes a picture file of the target folder that no later attempt will continue (a failed
// transfer that cannot be resumed, a partial file the server would not continue). Links and
// anything outside the target folder are left alone.
void RemoveUnfinishedFile(const std::string& path);


}  // namespace kvx
