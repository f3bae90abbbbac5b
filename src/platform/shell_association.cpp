// The association of ".kvx" files with the program: classes store and desktop entry.
#include "platform/shell_association.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "platform/file_io.h"
#include "platform/registry.h"

// Ties ".kvx" files to the program in two places, the classes hive of the registry layer and the
// desktop's own files: desktop entry, MIME package, icons and mimeapps.list. Integrate fills the
// classes hive, adds the user's records when no system-wide entry already serves this program, and
// then makes the entry the default handler. CurrentStatus reads the same places back without
// changing them. Both sides build the open command and the Exec value with the same functions, so
// a change of format there makes existing associations read as foreign until Integrate runs again.
extern char** environ;

namespace kvx::shell {
namespace {

using registry::Hive;

// Holds for each tool run. RunTool blocks its caller, and Integrate may run three tools in turn,
// so it can take about a minute at worst.
constexpr auto kToolTimeLimit = std::chrono::seconds(20);

// Empty when HOME is unset or not absolute; callers take the empty text as "no such folder".
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) : std::string();
}

// The variable counts only when it holds an absolute path. Otherwise HOME=/home/u with "/.config"
// gives "/home/u/.config", and without a usable HOME the result is empty.
std::string XdgFolder(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + fallbackBelowHome;
}

bool MakeFolders(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return false;
    // Makes every parent in turn: "/a/b/c" creates "/a", "/a/b" and "/a/b/c". The search starts at
    // 1 to pass over the leading slash.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? dir : dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also given when a plain file has that name, so the last step makes sure that the
    // path is a folder.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !MakeFolders(path.substr(0, slash))) return false;
    // The temporary file lies in the target's folder because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    // mkstemp puts the real name into temp, which the later rename and unlink rely on.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // mkstemp creates the file for its owner alone; the wider mode lets other programs read it, as
    // they would a file made the usual way.
    const bool written = WriteAll(fd, bytes) && ::fchmod(fd, 0644) == 0;
    // close comes first in the condition so that the descriptor is closed even after a failed
    // write; it may also report a write error that came late. On any failure the temporary file is
    // removed and the target stays as it was.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Nothing when the file cannot be opened; an existing empty file gives an empty text.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a desktop tool with its arguments (never through a shell), silenced and bounded in time.
// False when it is not installed, fails, or takes too long.
bool RunTool(std::vector<std::string> args) {
    // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list must end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Looks the tool up in PATH. The error comes back as the return value, not in errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kToolTimeLimit;
    int status = 0;
    for (;;) {
        // Polls without blocking, because a plain waitpid has no time limit. It gives 0 while the
        // tool is still running; a tool ended by a signal counts as failed.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The killed tool must still be waited for, or it would remain as a zombie process.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Gives the default value of a key. Both text types are accepted, a number is not, and the longest
// text accepted has 1023 bytes.
std::optional<std::string> DefaultText(const std::string& key) {
    auto value = registry::GetValue(Hive::ClassesRoot, key, "");
    if (!value || value->type == registry::ValueType::Dword) return std::nullopt;
    // The value is read into a buffer of 1024 bytes with its NUL.
    if (value->text.size() >= 1024) return std::nullopt;
    return value->text;
}

bool SetDefaultText(const std::string& key, const std::string& text) {
    registry::Value value;
    value.type = registry::ValueType::Sz;
    value.text = text;
    return registry::SetValue(Hive::ClassesRoot, key, "", value);
}

bool CreateKeyWithDefault(const std::string& key, const std::string& text) {
    return registry::CreateKey(Hive::ClassesRoot, key) && SetDefaultText(key, text);
}

std::string DesktopEntryPath() { return DataHome() + "/applications/" + kDesktopFileName; }
std::string MimePackagePath() { return DataHome() + "/mime/packages/" + kMimePackageName; }
std::string MimeAppsPath() { return ConfigHome() + "/mimeapps.list"; }

// A key file value: backslashes doubled, as the format escapes them.
std::string KeyFileEscaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The path a desktop entry's Exec runs: its first word, unquoted, looked up in PATH when it
// names no folder.
std::string ExecProgram(std::string_view exec) {
    // From "\"/opt/my app/run\" %f" comes "/opt/my app/run", from "run %f" comes "run". A quote
    // that is never closed gives an empty result.
    std::string word;
    if (exec.starts_with('"')) {
        const size_t end = exec.find('"', 1);
        if (end == std::string_view::npos) return {};
        word = std::string(exec.substr(1, end - 1));
    } else {
        word = std::string(exec.substr(0, exec.find(' ')));
    }
    // A word with a slash is returned as it is, without a look at the disk; SameFile later finds
    // out whether it exists.
    if (word.empty() || word.find('/') != std::string::npos) return word;
    const char* pathVariable = std::getenv("PATH");
    const std::string path = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive and start moves past the separator, so the last folder is tried too
    // and the loop then ends.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string candidate = path.substr(start, end - start) + "/" + word;
        // Empty entries of PATH are passed over, not taken as the current folder.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Compares device and inode, so two paths that reach one file through symbolic links count as
// equal. Both files must exist.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string MimePackageText() {
    // DesktopAssociationComplete looks for the type attribute in double quotes exactly as written
    // here, so the two must change together.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    text += std::string("  <mime-type type=\"") + kProjectMimeType + "\">\n";
    text +=
        "    <comment>Korvexambler Project file</comment>\n"
        "    <icon name=\"application-x-korvexambler-project\"/>\n"
        "    <glob pattern=\"*.kvx\"/>\n"
        "    <magic priority=\"60\">\n"
        "      <match type=\"string\" offset=\"0\" value=\"Korvexambler Project File \"/>\n"
        "    </magic>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    return text;
}

std::string_view TrimBlanks(std::string_view s) {
    // The carriage return is included so that files with CRLF line ends read the same.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool IsDefaultHandler() {
    // Reads the file anew on each call, so Integrate can use it to see whether a step has taken
    // effect.
    const auto text = ReadWholeFile(MimeAppsPath());
    if (!text) return false;
    const auto value = KeyFileValue(*text, "Default Applications", kProjectMimeType);
    if (!value) return false;
    // Only the first handler of the list counts: "a.desktop;b.desktop;" gives "a.desktop". Without
    // a semicolon the whole value is compared.
    return std::string_view(*value).substr(0, value->find(';')) == kDesktopFileName;
}

// Where no system entry handles the type: the desktop entry, MIME type and icons of the user.
bool WriteUserRecords(const std::string& programPath, const IntegrationIcons& icons);

}  // namespace

// Gives the first match, as written in the file with its escapes left in; that is why an Exec
// value can be compared directly with DesktopExecValue. Section and key names must match in case.
std::optional<std::string> KeyFileValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
    bool inSection = false;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = TrimBlanks(text.substr(0, eol));
        // The last line may lack its newline; then everything left is used up and the loop ends.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.starts_with('[')) {
            inSection = line == "[" + std::string(section) + "]";
            continue;
        }
        // Splits at the first equals sign, so the value may contain more of them.
        const size_t eq = line.find('=');
        if (inSection && eq != std::string_view::npos && TrimBlanks(line.substr(0, eq)) == key)
            return std::string(TrimBlanks(line.substr(eq + 1)));
    }
    return std::nullopt;
}

// Changes only the lines for the project type. The entry replaces an existing line, or is added at
// the end of the section, or comes with a new section at the end of the text. Empty input gives
// just the section header and the entry.
std::string WithDefaultHandler(std::string_view text) {
    const std::string entry = std::string(kProjectMimeType) + "=" + kDesktopFileName + ";";
    std::string out;
    bool inDefaults = false;
    bool sectionSeen = false;
    bool written = false;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        const std::string_view raw = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        const std::string_view line = TrimBlanks(raw);
        if (line.starts_with('[')) {
            // The section ends here without a line for the type, so the entry must go in before
            // the next header: "[Default Applications]", "a=b", "[X]" gets it between "a=b" and
            // "[X]".
            if (inDefaults && !written) {
                out += entry + "\n";
                written = true;
            }
            inDefaults = line == "[Default Applications]";
            sectionSeen = sectionSeen || inDefaults;
        } else if (inDefaults) {
            const size_t eq = line.find('=');
            if (eq != std::string_view::npos && TrimBlanks(line.substr(0, eq)) == kProjectMimeType) {
                // The first line for the type is replaced, with any other handlers it listed;
                // further ones are dropped, so the section does not name the type twice.
                if (!written) out += entry + "\n";
                written = true;
                continue;
            }
        }
        // Other lines are copied untrimmed; a last line without a newline gains one.
        out.append(raw);
        out += '\n';
    }
    // Reached when the section is missing, or is the last one in the text and had no header after
    // it to trigger the insertion.
    if (!written) {
        if (!sectionSeen) out += "[Default Applications]\n";
        out += entry + "\n";
    }
    return out;
}

// ClassesStoreStatus compares the stored command with this text, so the quotes and the space are
// part of the match.
std::string OpenCommandText(std::string_view programPath) {
    return "\"" + std::string(programPath) + "\" \"%1\"";
}

std::string DefaultIconText(std::string_view programPath) {
    return std::string(programPath) + kProjectIconIndex;
}

std::string DesktopExecValue(std::string_view programPath) {
    // Inside a quoted argument ", `, $ and \ take a backslash; the key file then doubles every
    // backslash, and field codes make a literal % into %%.
    std::string quoted = "\"";
    // A dollar sign goes out as two backslashes and the dollar, a backslash as four backslashes,
    // and a percent sign as two. The path /a$b thus becomes "/a\\$b" in the file.
    for (const char c : programPath) {
        // A path with control characters gives an empty result, which callers treat as "no entry
        // possible".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    // The field code stays outside the quotes, where the desktop replaces it with the path of the
    // opened file.
    return quoted + "\" %f";
}

std::string DataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string ConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::vector<std::string> DataDirs() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    // A variable that is set but empty counts as unset.
    const std::string dirs = value && value[0] ? value : "/usr/local/share:/usr/share";
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // Relative folders are left out. The trimming before stops at one character, so "/" itself
        // stays.
        if (!dir.empty() && dir[0] == '/') out.push_back(dir);
        start = end + 1;
    }
    return out;
}

// The desktop entry and the MIME package may come from different folders of the list. The user's
// own data folder is not added to the search, as the question is whether records of the user are
// needed at all.
bool SystemEntryHandlesProjects(const std::string& programPath) {
    bool entry = false;
    bool type = false;
    for (const std::string& dir : DataDirs()) {
        if (!entry) {
            const auto text = ReadWholeFile(dir + "/applications/" + kDesktopFileName);
            const auto types = text ? KeyFileValue(*text, "Desktop Entry", "MimeType") : std::nullopt;
            const auto exec = text ? KeyFileValue(*text, "Desktop Entry", "Exec") : std::nullopt;
            // The semicolon put in front lets the first type of the list match like the others,
            // and the separators on both sides keep a longer type name from matching. The entry
            // must also run this very program, not just bear its file name.
            entry = types && exec &&
                    (";" + *types).find(std::string(";") + kProjectMimeType + ";") !=
                        std::string::npos &&
                    SameFile(ExecProgram(*exec), programPath);
        }
        struct stat st {};
        type = type || ::stat((dir + "/mime/packages/" + kMimePackageName).c_str(), &st) == 0;
    }
    return entry && type;
}

// Empty when the program path cannot be written as an Exec value.
std::string UserDesktopEntryText(const std::string& programPath) {
    const std::string exec = DesktopExecValue(programPath);
    if (exec.empty()) return {};
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Korvexambler\n"
        "GenericName=Picture Series Downloader\n"
        "GenericName[de]=Bilderserien-Downloader\n"
        "Comment=Retrieve numbered pictures from web sites\n"
        "Comment[de]=Nummerierte Bilder von Websites holen\n";
    // TryExec holds a bare path, not a command line, so it gets no quotes and no doubled percent
    // signs.
    text += "TryExec=" + KeyFileEscaped(programPath) + "\n";
    text += "Exec=" + exec + "\n";
    text +=
        "Icon=korvexambler\n"
        "Terminal=false\n"
        "Categories=Network;FileTransfer;Qt;\n";
    text += std::string("MimeType=") + kProjectMimeType + ";\n";
    text += "Keywords=download;pictures;gallery;\n";
    return text;
}

// NotIntegrated means that the extension has no key at all. A foreign or unreadable program id, a
// missing command, or a command for another path all give OtherAssociation, so a program that was
// moved shows up as such.
IntegrationStatus ClassesStoreStatus(const std::string& programPath) {
    if (!registry::KeyExists(Hive::ClassesRoot, kProjectExtensionKey))
        return IntegrationStatus::NotIntegrated;
    const auto progId = DefaultText(kProjectExtensionKey);
    if (!progId || *progId != kProgId) return IntegrationStatus::OtherAssociation;
    if (!registry::KeyExists(Hive::ClassesRoot, kOpenCommandKey))
        return IntegrationStatus::OtherAssociation;
    const auto command = DefaultText(kOpenCommandKey);
    if (command && EqualsNoCase(*command, OpenCommandText(programPath)))
        return IntegrationStatus::Integrated;
    return IntegrationStatus::OtherAssociation;
}

bool DesktopAssociationComplete(const std::string& programPath) {
    const std::string exec = DesktopExecValue(programPath);
    if (exec.empty() || DataHome().empty()) return false;
    const auto entry = ReadWholeFile(DesktopEntryPath());
    // A missing Exec line compares unequal to the text, so it fails here just like a different
    // one.
    if (!entry || KeyFileValue(*entry, "Desktop Entry", "Exec") != exec) return false;
    const auto mime = ReadWholeFile(MimePackagePath());
    if (!mime || mime->find(std::string("type=\"") + kProjectMimeType + "\"") == std::string::npos)
        return false;
    return IsDefaultHandler();
}

IntegrationStatus CurrentStatus(const std::string& programPath) {
    // With a system entry in place the classes store is not consulted; only the default handler
    // decides.
    if (SystemEntryHandlesProjects(programPath)) {
        if (IsDefaultHandler()) return IntegrationStatus::Integrated;
        const auto text = ReadWholeFile(MimeAppsPath());
        const bool otherDefault =
            text && KeyFileValue(*text, "Default Applications", kProjectMimeType);
        // Tells a type given to another handler from one that has no default line yet.
        return otherDefault ? IntegrationStatus::OtherAssociation : IntegrationStatus::SystemEntry;
    }
    const IntegrationStatus classes = ClassesStoreStatus(programPath);
    if (classes != IntegrationStatus::Integrated) return classes;
    // Both places must agree: a complete classes store with missing desktop records still counts
    // as another association.
    return DesktopAssociationComplete(programPath) ? IntegrationStatus::Integrated
                                                   : IntegrationStatus::OtherAssociation;
}

// Stops at the first step that fails and leaves the earlier ones in place. It can be repeated,
// since the keys are deleted and written anew each time.
bool Integrate(const std::string& programPath, const IntegrationIcons& icons) {
    if (programPath.empty()) return false;
    // The classes store, in the order its readers expect.
    registry::DeleteKey(Hive::ClassesRoot, kProjectExtensionKey);
    if (!CreateKeyWithDefault(kProjectExtensionKey, kProgId)) return false;
    // The results of the deletions are not needed: a missing key counts as deleted, and a hive
    // that cannot be written makes the creations below fail.
    registry::DeleteKey(Hive::ClassesRoot, kOpenCommandKey);
    registry::DeleteKey(Hive::ClassesRoot, kDefaultIconKey);
    registry::DeleteKey(Hive::ClassesRoot, kProgId);
    if (!CreateKeyWithDefault(kProgId, kProgIdDescription) ||
        !CreateKeyWithDefault(kOpenCommandKey, OpenCommandText(programPath)) ||
        !CreateKeyWithDefault(kDefaultIconKey, DefaultIconText(programPath))) {
        return false;
    }

    // Without a configuration folder there is no mimeapps.list to record the default in.
    if (ConfigHome().empty()) return false;
    if (!SystemEntryHandlesProjects(programPath) && !WriteUserRecords(programPath, icons))
        return false;
    // The result is ignored because the check below decides. If the tool is missing or had no
    // effect, the file is edited directly.
    RunTool({"xdg-mime", "default", kDesktopFileName, kProjectMimeType});
    // Read after the tool has run, so that whatever it wrote is kept when the file is rewritten.
    const std::string mimeApps = ReadWholeFile(MimeAppsPath()).value_or(std::string());
    if (!IsDefaultHandler() && !WriteFileAtomically(MimeAppsPath(), WithDefaultHandler(mimeApps)))
        return false;
    return IsDefaultHandler();
}

namespace {

// The databases are rebuilt last because they are made from the files written before.
bool WriteUserRecords(const std::string& programPath, const IntegrationIcons& icons) {
    const std::string entry = UserDesktopEntryText(programPath);
    const std::string data = DataHome();
    if (entry.empty() || data.empty()) return false;
    if (!WriteFileAtomically(DesktopEntryPath(), entry) ||
        !WriteFileAtomically(MimePackagePath(), MimePackageText())) {
        return false;
    }
    const std::string hicolor = data + "/icons/hicolor/scalable/";
    // An empty icon is left out without failing; one that is given but cannot be written ends the
    // whole step.
    if (!icons.programSvg.empty() &&
        !WriteFileAtomically(hicolor + "apps/korvexambler.svg", icons.programSvg))
        return false;
    if (!icons.projectFileSvg.empty() &&
        !WriteFileAtomically(hicolor + "mimetypes/application-x-korvexambler-project.svg",
                             icons.projectFileSvg))
        return false;
    // The caches are the desktop's business: missing tools leave them to its next scan.
    RunTool({"update-mime-database", data + "/mime"});
    RunTool({"update-desktop-database", data + "/applications"});
    return true;
}

}  // namespace

}  // namespace kvx::shell
