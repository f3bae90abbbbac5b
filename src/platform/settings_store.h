#pragma once
// Everything that outlives a project: the preferences, the project defaults and the trace
// path, kept under HKEY_CURRENT_USER\Software\Velmora\Korvexambler of the registry layer.
// Used from the user-interface thread; workers read CurrentPreferences fields directly.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/registry.h"

namespace kvx {

struct UserPreferences {
    bool UseTooltips = true;
    bool CheckDisconnect = true;
    bool RememberProject = true;
    int32_t Language = 0;
    std::string LanguageName;
    // Set once the user picks a language: then a Language of 0 is "English (default)", kept,
    // not "none chosen yet", which follows the locale.
    bool LanguageChosen = false;
    std::string LastProject;
    bool DoNotTestConnection = false;
    bool UseProxy = false;
    std::string ProxyUrl;
    uint16_t ProxyPort = 0;
    bool UseProxyAuth = false;
    std::string ProxyLogin;
    std::string ProxyPassword;  // in the clear in memory only; stored protected
    bool MinimizeToTray = false;
    bool CloseConnectionBySelf = false;
    bool NoFancyBackground = false;
    int32_t SpeedLimit = 0;

    // Behaviour for the sites of today. Each switch, when off, brings back the older behaviour
    // that it replaces.
    bool FollowModernRedirects = true;      // 303, 307 and 308 are followed like 302 and 301
    bool HonourRetryAfter = true;           // 429 and 503 pause their server instead of a retry
    bool PauseBeforeRetry = true;           // a failed item waits a growing pause before its retry
    bool UseContentDispositionName = true;  // a script's or empty name gives way to the server's
    bool ModernLinkScan = true;             // srcset, <source>, junk links skipped
    bool ModernPictureTypes = true;         // webp, avif, svg, heic, jxl and apng are pictures
    bool RememberSeenUrls = true;           // with NoDuplicateUrls: each URL once per retrieval
    bool KeepCookies = false;               // keep cookies that servers set, send them back
    std::string CookieJarFile;              // Netscape cookie file read and written with them

    // TLS: accept certificates that do not verify (warned on every connection), a certificate
    // authority file trusted beside the system's store, and redirects from https to http.
    bool AcceptUnverifiedCertificates = false;
    std::string CaFile;
    bool AllowHttpsToHttpRedirect = false;
    // A picture whose file an earlier run left is continued with a range, or found complete,
    // instead of fetched again under a numbered name. Off: the older numbered copies.
    bool ContinueEarlierFiles = false;

    // The window's strip of the last pictures stored, under the thread lines.
    bool ShowLastPictures = true;
    // Projects loaded or saved last, newest first, at most kRecentProjectsKept; stored as
    // "RecentProject1" and on.
    std::vector<std::string> RecentProjects;
};

inline constexpr size_t kRecentProjectsKept = 8;

extern UserPreferences CurrentPreferences;

// One preference: its value name and the field it fills. Switches are DWORD 0/1, numbers
// DWORD, the port the DWORD's low 16 bits, texts SZ.
using PreferenceMember = std::variant<bool UserPreferences::*, int32_t UserPreferences::*,
                                      uint16_t UserPreferences::*, std::string UserPreferences::*>;

struct PreferenceField {
    const char* name;
    PreferenceMember member;
};

// The one text preference that is stored protected.
inline constexpr std::string_view kProxyPasswordName = "ProxyPassword";

namespace SettingsStore {

// Text values longer than this read as empty.
inline constexpr size_t kMaxTextBytes = 1024;

int32_t ReadNumber(const std::string& name, int32_t defaultValue);
bool ReadSwitch(const std::string& name, bool defaultValue);
std::string ReadText(const std::string& name);
// False when the key cannot be opened or created, or the value cannot be written.
bool WriteNumber(const std::string& name, int32_t value);
bool WriteSwitch(const std::string& name, bool on);
bool WriteText(const std::string& name, const std::string& text);

// The same rules as ReadNumber and ReadText, but nothing when the value is absent or has a
// type or length that the readers ignore (so callers can leave a field untouched).
std::optional<int32_t> FindNumber(const std::string& name);
std::optional<std::string> FindText(const std::string& name);

// For the command line: an expandable text (read like SZ, never expanded), removal, and every
// value of the key as stored.
bool WriteExpandText(const std::string& name, const std::string& text);
bool DeleteValue(const std::string& name);
std::vector<registry::NamedValue> ListValues();

// A DWORD as the user types it: decimal within int32 (negative allowed) or "0x" and up to
// eight hex digits (above 0x7fffffff gives the negative number of the same bits). Nothing for
// anything else, including values out of range.
std::optional<int32_t> ParseNumberText(std::string_view text);

// The preferences (the seventeen of old, then the later ones) in the order they are read and written.
std::span<const PreferenceField> PreferenceFields();

void LoadUserPreferences(UserPreferences& prefs);
// True when every value was written. A password that cannot be protected (no key can be had)
// is not written at all, never in the clear; that also gives false.
bool SaveUserPreferences(const UserPreferences& prefs);

// Whether a read creates the key when it is missing (the program's way, on by default). The
// command line switches it off before its first read, so that commands that only read write
// nothing. Any thread.
void SetReadsCreateKey(bool create);

// The key path below HKEY_CURRENT_USER: "Software\Velmora\Korvexambler".
std::string KeyPath();

// While one lives, the reads on its thread come from one reading of the store, as if made at
// once: the start reads some fifty values, and each read alone opens, locks and parses the file.
// A write on the thread makes the next read read the store again. Batches may nest.
class ReadBatch {
public:
    ReadBatch();
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;
};

}  // namespace SettingsStore

}  // namespace kvx
