// The languages on offer: the built-in English and the language files, scanned and applied.
#include "texts/language_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/settings_store.h"
#include "texts/charset.h"
#include "texts/escapes.h"
#include "texts/ini_reader.h"
#include "texts/locale_language.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

// A folder scan turns each language file into an entry with its name, identifier, manual and
// pictures, behind a built-in entry that is placed first. The choosing functions pick an entry
// from such a list by remembered name or by identifier, and ApplyLanguage then reads the file
// again to replace the interface texts. Choosing and applying do not touch the current entry,
// which is set separately through SetCurrentLanguage. That current entry is a bare pointer, so the
// list that owns it has to outlive its use.
constexpr int32_t kDefaultFileCharset = 1;

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The length check refuses a file named just ".lng"; the comparison ignores ASCII case, so
// "German.LNG" is taken.
bool HasLngExtension(std::string_view name) {
    if (name.size() <= 4) return false;
    std::string ext(name.substr(name.size() - 4));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".lng";
}

// An empty folder stays empty instead of becoming "/", so an unknown program path never turns into
// the root directory.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

// A file named by a language file, kept inside the Locale folder: a value that is absolute or
// climbs out with ".." is not taken (the default applies). Backslashes of files written on
// Windows separate folders.
std::optional<std::string> FileInFolder(const std::string& folder, std::string value) {
    std::replace(value.begin(), value.end(), '\\', '/');
    if (value.empty() || value.front() == '/') return std::nullopt;
    size_t start = 0;
    // Compares whole path components, so "a/../b" is refused while "a..b" passes. The bound
    // includes value.size() so that an empty last component, as in "de/", ends the loop normally.
    while (start <= value.size()) {
        size_t end = value.find('/', start);
        if (end == std::string::npos) end = value.size();
        if (std::string_view(value).substr(start, end - start) == "..") return std::nullopt;
        start = end + 1;
    }
    return folder + value;
}

// Falls back to the built-in resource when the key is missing or its path is refused. The file's
// existence is not checked here, unlike for the manual.
LanguagePicture PictureFrom(const std::string& folder, const IniFile& ini, const char* key,
                            int32_t charset, int resource) {
    const std::string raw = ini.Get(kLanguageSection, key);
    if (raw.empty()) return LanguagePicture::Resource(resource);
    if (auto path = FileInFolder(folder, ToUtf8FromCharset(raw, charset)))
        return LanguagePicture::File(std::move(*path));
    return LanguagePicture::Resource(resource);
}

LanguageEntry BuiltinEntry(const std::string& folder) {
    LanguageEntry e;
    e.helpFile = HelpFolderFor(folder) + kDefaultHelpFile;
    return e;
}

// "HelpFile" names a manual in the help folder ("de/index.html") or, in older files, a file in
// the Locale folder. One that exists in neither gives the built-in manual rather than a Help
// button that opens nothing.
std::string HelpFileOf(const std::string& folder, const std::string& value) {
    if (value.empty()) return HelpFolderFor(folder) + kDefaultHelpFile;
    // The help folder is tried first, so it wins when both folders hold a file of that name.
    for (const std::string& base : {HelpFolderFor(folder), folder}) {
        const std::optional<std::string> path = FileInFolder(base, value);
        if (path && IsRegularFile(*path)) return *path;
    }
    return HelpFolderFor(folder) + kDefaultHelpFile;
}

// Always yields an entry, even for a file that cannot be read: it is then called "unknown", has
// identifier 0 and uses the built-in pictures and manual.
LanguageEntry EntryForFile(const std::string& folder, const std::string& fileName) {
    LanguageEntry e;
    e.filePath = folder + fileName;
    IniFile ini;
    LoadIniFile(*e.filePath, ini);  // unreadable: no keys, every default below

    // Read before any text, because the name, the manual and the picture paths are all converted
    // with this character set.
    e.charsetCode = ini.GetNumber(kLanguageSection, "CharsetCode", kDefaultFileCharset);
    // the low 16 bits, as the identifier is a 16-bit value
    e.langId = static_cast<uint16_t>(
        static_cast<uint32_t>(ini.GetNumber(kLanguageSection, "LangID", 0)) & 0xFFFFu);

    const std::string name = ini.Get(kLanguageSection, "LanguageName");
    // Conversion comes before the cut, so the length limit counts UTF-8 bytes and not those of the
    // file's code page.
    e.languageName = name.empty() ? std::string(kUnknownLanguageName)
                                  : std::string(Utf8Prefix(ToUtf8FromCharset(name, e.charsetCode),
                                                           kMaxLanguageNameLength));
    if (e.languageName->empty()) e.languageName = kUnknownLanguageName;

    const std::string help = ini.Get(kLanguageSection, "HelpFile");
    e.helpFile = HelpFileOf(folder, help.empty() ? help : ToUtf8FromCharset(help, e.charsetCode));

    e.startPicture = PictureFrom(folder, ini, "StartBmp", e.charsetCode, kStartPictureResource);
    e.stopPicture = PictureFrom(folder, ini, "StartBmpStop", e.charsetCode, kStopPictureResource);
    e.abortPicture =
        PictureFrom(folder, ini, "StartBmpAbort", e.charsetCode, kAbortPictureResource);
    e.closePicture = PictureFrom(folder, ini, "CloseBmp", e.charsetCode, kClosePictureResource);
    return e;
}

uint16_t PrimaryLanguage(uint16_t langId) { return langId & 0x3FFu; }

LanguageList& RunList() {
    static LanguageList list;
    return list;
}

const LanguageEntry*& CurrentEntry() {
    static const LanguageEntry* current = nullptr;
    return current;
}

}  // namespace

// Only the "Locale" folder beside the program is tested; the installed path is returned without
// checking that it exists, and a scan of a missing folder finds no files.
std::string LocaleFolder() {
    const std::string program = paths::ProgramPath();
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string dir = program.substr(0, slash + 1);
    if (IsDirectory(dir + "Locale")) return dir + "Locale/";
    return dir + "../share/korvexambler/Locale/";
}

// Normalizing is purely textual and needs no existing folder:
// "/usr/bin/../share/korvexambler/Locale/" gives "/usr/share/korvexambler/help/".
std::string HelpFolderFor(const std::string& localeFolder) {
    if (localeFolder.empty()) return {};
    std::string folder =
        std::filesystem::path(WithSlash(localeFolder) + "../help/").lexically_normal().string();
    return WithSlash(folder);
}

std::string HelpFolder() { return HelpFolderFor(LocaleFolder()); }

LanguageList ScanLanguages() { return ScanLanguages(LocaleFolder()); }

LanguageList ScanLanguages(const std::string& localeFolder) {
    const std::string folder = WithSlash(localeFolder);
    LanguageList list;
    // Added before anything can fail, so a scanned list is never empty and its front is always the
    // built-in entry, which the choosing functions rely on.
    list.push_back(BuiltinEntry(folder));
    if (folder.empty()) return list;

    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* d = readdir(dir)) {
            const std::string name = d->d_name;
            if (HasLngExtension(name) && IsRegularFile(folder + name)) names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no fixed order, and with the last match winning in ChooseLanguage, the order
    // decides between files that share a name or identifier.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) list.push_back(EntryForFile(folder, name));
    return list;
}

// Scanned files always carry a name, so with a non-empty name their identifiers are ignored, and a
// remembered language whose file is gone gives the built-in entry. The result refers into the
// list, or to a static entry when the list is empty.
const LanguageEntry& ChooseLanguage(const LanguageList& list, uint16_t langId,
                                    const std::string& name) {
    static const LanguageEntry kNoList = BuiltinEntry(LocaleFolder());
    if (list.empty()) return kNoList;
    const LanguageEntry* result = &list.front();
    for (const LanguageEntry& e : list) {
        const bool match =
            e.languageName && !name.empty() ? *e.languageName == name : e.langId == langId;
        // No break here: a later match replaces an earlier one.
        if (match) result = &e;
    }
    return *result;
}

const LanguageEntry& ChooseStartLanguage(const LanguageList& list) {
    const UserPreferences& prefs = CurrentPreferences;
    const bool remembered = prefs.Language != 0 || !prefs.LanguageName.empty();
    // "English (default)" as the user's own choice: a file without a LangID has 0 too, so the
    // identifier cannot name it.
    if (prefs.LanguageChosen && !remembered && !list.empty()) return list.front();
    if (remembered)
        return ChooseLanguage(list, static_cast<uint16_t>(prefs.Language & 0xFFFF),
                              prefs.LanguageName);

    // First start: the locale's language; for a territory no file names (de_AT, de_CH) the
    // file of its primary language (the low ten bits of the identifier), that language's
    // default territory first (sublanguage 1: 0x0407 for German).
    const uint16_t langId = UserDefaultLanguageId();
    const LanguageEntry& exact = ChooseLanguage(list, langId, {});
    // The empty test has to come first, as front() is not valid on an empty list. Getting the
    // front entry back normally means that nothing matched, unless its own identifier is the one
    // sought.
    if (list.empty() || &exact != &list.front() || exact.langId == langId) return exact;
    // For de_AT, 0x0C07 keeps 0x007 in its low ten bits, and adding 0x0400 gives 0x0407.
    const uint16_t main = PrimaryLanguage(langId) | 0x0400u;
    const LanguageEntry& mainTerritory = ChooseLanguage(list, main, {});
    if (&mainTerritory != &list.front() || mainTerritory.langId == main) return mainTerritory;
    const LanguageEntry* primary = &list.front();
    for (const LanguageEntry& e : list) {
        // Takes any territory of the language, the last in the list winning: es_MX (0x080A) finds
        // neither itself nor 0x040A but accepts a file with 0x0C0A. Identifier 0 is skipped as it
        // names no language.
        if (e.langId != 0 && PrimaryLanguage(e.langId) == PrimaryLanguage(langId)) primary = &e;
    }
    return *primary;
}

bool ApplyLanguage(const LanguageEntry& entry) {
    // Starts from the built-in texts, so slots the new file leaves out do not keep the previous
    // language's text.
    ResetUiStrings();
    bool read = true;
    if (entry.filePath) {
        IniFile ini;
        read = LoadIniFile(*entry.filePath, ini);
        const int32_t charset = ini.GetNumber(kLanguageSection, "CharsetCode", kDefaultFileCharset);
        for (int i = 0; i < kUiStringCount; ++i) {
            const std::string raw = ini.Get(kLanguageSection, std::to_string(i));
            if (raw.empty()) continue;
            // Converted before unescaping, since in code pages such as CP932 the second byte of a
            // character can equal a backslash and would be mistaken for an escape.
            std::string text = UnescapeLanguageText(ToUtf8FromCharset(raw, charset));
            // Only the file filter is a NUL-separated list; every other text ends at its first
            // NUL, or the NUL and what follows would reach labels, logs and messages.
            if (i != kFileFilterSlot) text.resize(std::min(text.size(), text.find('\0')));
            ReplaceUiText(i, std::move(text));
        }
    }
    // Recorded even when the file could not be read, so the choice is still remembered. The flag
    // is set last, once texts and preferences are in place.
    CurrentPreferences.Language = entry.langId;
    CurrentPreferences.LanguageName = entry.languageName.value_or(std::string());
    UiTextsChanged.store(true);
    return read;
}

std::string BuiltinLanguageFile(const std::string& languageName) {
    std::string out;
    out += "; Korvexambler language file. Keep it in UTF-8, name it <language>.lng and put it in\n";
    out += "; the Locale folder. LangID is the Windows language identifier of the language\n";
    out += "; (1031 German, 1049 Russian, ...); HelpFile, StartBmp, StartBmpStop, StartBmpAbort\n";
    out +=
        "; and CloseBmp name files in the Locale folder. Escapes: \\r \\n \\t \\\" \\\\ \\000.\n";
    out += "[";
    out += kLanguageSection;
    out += "]\n";
    out += "LanguageName=" + EscapeLanguageText(languageName) + "\n";
    out += "CharsetCode=1\n";
    for (int i = 0; i < kUiStringCount; ++i) {
        const std::string& text = BuiltinUiText(i);
        // An empty value reads back as missing, so writing the slot would carry no information.
        if (text.empty()) continue;
        out += std::to_string(i) + "=" + EscapeLanguageText(text) + "\n";
    }
    return out;
}

LanguageList& Languages() { return RunList(); }

const LanguageEntry& CurrentLanguage() {
    if (const LanguageEntry* e = CurrentEntry()) return *e;
    static const LanguageEntry kBuiltin = BuiltinEntry(LocaleFolder());
    return kBuiltin;
}

// Keeps the address, not a copy: pass an entry of a list that stays alive, never a temporary.
void SetCurrentLanguage(const LanguageEntry& entry) { CurrentEntry() = &entry; }

void ResetLanguageState() {
    // Cleared before the list, so the pointer never refers to a destroyed entry.
    CurrentEntry() = nullptr;
    RunList().clear();
}

}  // namespace kvx
