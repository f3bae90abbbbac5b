#pragma once
// Project files (".kvx"): the byte format, saving with its question and dialog, loading with
// the rejection of a corrupt file, and the autosave thread of a running retrieval.
//
// Threads: SaveProject, SaveProjectAs and LoadProject belong to the user-interface thread (the
// command line's main thread); LoadProject refuses while a retrieval runs. The autosave thread
// calls SaveProject while it holds the global lock for the whole save and never shows a box or
// a dialog; a file that cannot be created while Retrieving is only traced. The encoder and
// decoder touch no process state and may run anywhere.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/item_kind.h"
#include "model/project.h"

namespace kvx {

// The fixed text that opens every project file: 29 characters, CR, LF.
inline constexpr std::string_view kProjectFileHeader{"Korvexambler Project File 1.0\r\n", 31};

// Reader bounds: a text of this many bytes or more makes the reader fail (section A: the file
// is rejected; section B: the reading ends there). Input fields keep below them so that a
// saved project loads again.
inline constexpr size_t kSiteUrlBound = 1024;
inline constexpr size_t kTargetFolderBound = 260;
inline constexpr size_t kHeaderValueBound = 100;  // ConnectionValue, Referer, UserAgent, ...
inline constexpr size_t kQueueUrlBound = 1024;    // url and baseUrl of a queue record
inline constexpr size_t kMaskBound = 1024;
inline constexpr size_t kTemplateBound = 260;
inline constexpr size_t kAuthLoginBound = 100;
inline constexpr size_t kPlainPasswordBound = 100;
// A protected password ("kvx1:" + base64) may use the whole length byte; passwords of up to
// 158 bytes fit in that form.
inline constexpr size_t kProtectedPasswordBound = 256;
inline constexpr size_t kCookieBound = 256;
inline constexpr size_t kResumeFileBound = 65535;

struct TextTooLong;  // project_file_limits.h

// Item 61 of a file written without a retrieval: where the partial file of a queued item is.
struct ProjectFileResumeRecord {
    std::string resumeFile;
    uint32_t resumeSize = 0;
};

struct ProjectFileQueueRecord {
    std::string url;
    std::string baseUrl;
    ItemKind kind = ItemKind::HtmlPage;
    uint16_t retryCount = 0;
};

// A project file's contents, independent of the current project.
struct ProjectFileContents {
    // Only the record's fields count; FileName, Modified and the session figures are unused.
    // Fields of section B that the file does not reach hold the values a file without them
    // implies: '@', switches off, StopValue and MinPictureBytes 0, empty texts.
    Project record;
    std::vector<ProjectFileQueueRecord> queue;
    std::vector<std::string> masks;
    std::vector<ProjectFileResumeRecord> resume;  // position i belongs to queue record i
    // The last item read completely: 38 for a file without section B, 62 for a whole one.
    int lastItem = 0;
    // Item 54 held a password (protected or plain); record.AuthPassword is empty when a
    // protected one does not open with this user's key.
    bool passwordStored = false;
};

// Items 1 to 62. AuthPassword goes in protected; when no key can be had it is left out (an
// empty item 54) and *passwordLeftOut is set, never written in the clear. False when a text is
// at or beyond its reader bound (FirstTextTooLong names it): what encodes, decodes again.
bool EncodeProjectFile(const ProjectFileContents& contents, std::string& bytes,
                       bool* passwordLeftOut = nullptr);

// The current project, as CaptureCurrentProject would give it, encoded straight from the
// live queue and handed to write in pieces, all under the global lock: a long queue is never
// copied. False when write fails or a text cannot be held (then *tooLong names it, and nothing
// was written).
bool EncodeCurrentProject(const std::function<bool(std::string_view)>& write,
                          std::optional<TextTooLong>* tooLong, bool* passwordLeftOut);

// False when section A cannot be read; an error in section B ends the reading quietly.
bool DecodeProjectFile(std::string_view bytes, ProjectFileContents& out);

enum class ProjectReadResult { Ok, CannotOpen, Corrupt };

// Reads a regular file (no FIFO or device, which could block or never end).
ProjectReadResult ReadProjectFile(const std::string& path, ProjectFileContents& out);

// The current project as a save writes it: while Retrieving, the jobs of the busy slots first
// (retryCount less 1) and no resume records; otherwise the queue and one resume record per
// item. Takes the global lock.
ProjectFileContents CaptureCurrentProject();

// Saves the current project when it is modified, asking first when ask is set. True when the
// caller may go on (saved, not modified, or answered No); false when cancelled or failed. The
// file is written to a temporary file beside it and renamed over it, so a failed save leaves
// the previous file as it was.
bool SaveProject(bool ask);

// Saves under a name chosen in the save dialog; on failure FileName and Modified come back.
bool SaveProjectAs();

// Loads a project from path, or from a file chosen in the open dialog. A rejected file leaves
// the current project, its queue and its masks as they were. True when loaded.
bool LoadProject(const std::string& path);
bool LoadProject();

// Starts the autosave thread unless one is still running. WaitForAutosave joins it (the end
// of a retrieval, exit, tests); it waits at most for the save in progress.
void StartAutosave();
void WaitForAutosave();

// The folder of LastProject, the target-folder name of the site, ".kvx".
std::string SuggestProjectFileName();

}  // namespace kvx
