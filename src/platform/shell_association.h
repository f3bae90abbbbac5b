#pragma once
// Opening ".kvx" project files with the program. Two records say so: the classes store
// (classes.reg: .kvx -> KorvexamblerProject with its open command and icon), which the program's
// own status reads, and the freedesktop pieces that desktops and xdg-open read: a user-level
// desktop entry, a shared-mime-info type for *.kvx and the type's default handler.
//
// Used from the user-interface thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::shell {

inline constexpr const char* kProjectExtensionKey = ".kvx";
inline constexpr const char* kProgId = "KorvexamblerProject";
inline constexpr const char* kProgIdDescription = "Korvexambler Project file";
inline constexpr const char* kOpenCommandKey = "KorvexamblerProject\\shell\\open\\command";
inline constexpr const char* kDefaultIconKey = "KorvexamblerProject\\DefaultIcon";
inline constexpr const char* kProjectMimeType = "application/x-korvexambler-project";
inline constexpr const char* kDesktopFileName = "korvexambler.desktop";
inline constexpr const char* kMimePackageName = "korvexambler.xml";
// The program's icon number 11 is the project file's.
inline constexpr const char* kProjectIconIndex = ",11";

enum class IntegrationStatus {
    NotIntegrated,     // no .kvx key
    OtherAssociation,  // .kvx names another ProgID, or a record is missing or stale
    Integrated,        // the classes store and the desktop both open projects with this program
    SystemEntry,       // a system folder's entry opens projects with it; no user default yet
};

// Quote, path, quote, space, quote, %1, quote.
std::string OpenCommandText(std::string_view programPath);
std::string DefaultIconText(std::string_view programPath);

// The Exec= value of a desktop entry that opens one file with programPath, with the quoting
// and escaping desktop entries need; empty when the path holds a control character that an
// Exec line cannot carry.
std::string DesktopExecValue(std::string_view programPath);

// $XDG_DATA_HOME (absolute) or ~/.local/share; $XDG_CONFIG_HOME or ~/.config.
std::string DataHome();
std::string ConfigHome();
// The absolute folders of $XDG_DATA_DIRS, or /usr/local/share and /usr/share.
std::vector<std::string> DataDirs();

// True when a system data folder (a package's install) holds korvexambler.desktop for the
// project type, whose Exec runs programPath (by its path, or by a name that PATH resolves to
// it), and the type's MIME package.
bool SystemEntryHandlesProjects(const std::string& programPath);

// The desktop entry the user gets where no system entry handles the type: the packaged entry's
// names and comments (German ones too), Exec running programPath, and TryExec with it, so that
// desktops leave the entry out once the program is gone.
std::string UserDesktopEntryText(const std::string& programPath);

// What the classes store says about .kvx for programPath (the key layout's status rules).
IntegrationStatus ClassesStoreStatus(const std::string& programPath);

// True when the user's desktop entry runs programPath, the MIME type of *.kvx is there, and
// the entry is the type's default handler.
bool DesktopAssociationComplete(const std::string& programPath);

// With a system entry for the type: Integrated when the user's default is this program's
// entry, OtherAssociation when it is another's, SystemEntry without one. Otherwise Integrated
// only when both records say so; NotIntegrated and OtherAssociation come from the classes
// store when it is not integrated.
IntegrationStatus CurrentStatus(const std::string& programPath);

struct IntegrationIcons {
    std::string programSvg;      // written as the program's icon when not empty
    std::string projectFileSvg;  // written as the MIME type's icon when not empty
};

// Rewrites both records for programPath: the classes store in the key layout's order, then,
// unless a system entry handles the type already, the desktop entry, MIME type and icons under
// DataHome() and the desktop's caches (update-mime-database, update-desktop-database, when
// present); last it makes the entry the type's default (xdg-mime when present, and
// mimeapps.list in any case). A copy beside a system entry would hide the packaged one and
// outlive its removal. False at the first step that fails; the status then tells what state
// the records are in.
bool Integrate(const std::string& programPath, const IntegrationIcons& icons = {});

// --- The key files the desktop keeps (desktop entries, mimeapps.list), for tests and fuzzing ---

// The value of key in the first [section] that has it, blanks around it dropped; nothing when
// absent.
std::optional<std::string> KeyFileValue(std::string_view text, std::string_view section,
                                        std::string_view key);

// mimeapps.list text with this program's entry as the project type's default; every other line
// kept.
std::string WithDefaultHandler(std::string_view mimeAppsText);

}  // namespace kvx::shell
