#pragma once
// The available languages: the built-in English and one entry per "*.lng" file in the Locale
// folder. Scanning and applying run on the user-interface thread; workers only read the
// interface texts (texts/ui_strings.h).

#include <cstdint>
#include <list>
#include <optional>
#include <string>

namespace kvx {

// A button picture: a bitmap among the program's resources or a bitmap file.
struct LanguagePicture {
    int resourceId = 0;    // used when filePath is empty
    std::string filePath;  // full path of a bitmap file

    static LanguagePicture Resource(int id) { return {id, {}}; }
    static LanguagePicture File(std::string path) { return {0, std::move(path)}; }
    bool IsFile() const { return !filePath.empty(); }
    bool operator==(const LanguagePicture&) const = default;
};

inline constexpr int kStartPictureResource = 147;
inline constexpr int kAbortPictureResource = 148;
inline constexpr int kStopPictureResource = 149;
inline constexpr int kClosePictureResource = 177;

inline constexpr const char* kLanguageSection = "Korvexambler Language File";
// The built-in language's manual, in the help folder; also the manual of a language file
// whose "HelpFile" names none that exists.
inline constexpr const char* kDefaultHelpFile = "en/index.html";
inline constexpr const char* kUnknownLanguageName = "unknown";
inline constexpr size_t kMaxLanguageNameLength = 259;  // bytes, cut at a character boundary

struct LanguageEntry {
    std::optional<std::string> filePath;      // none for the built-in language
    std::optional<std::string> languageName;  // none for the built-in language
    LanguagePicture startPicture = LanguagePicture::Resource(kStartPictureResource);
    LanguagePicture stopPicture = LanguagePicture::Resource(kStopPictureResource);
    LanguagePicture abortPicture = LanguagePicture::Resource(kAbortPictureResource);
    LanguagePicture closePicture = LanguagePicture::Resource(kClosePictureResource);
    int32_t charsetCode = 0;
    uint16_t langId = 0;
    std::string helpFile;  // full path of its HTML manual (or an older help file)
};

// Built-in entry first, then the files; the list is kept for the whole run, so references to
// its entries stay valid.
using LanguageList = std::list<LanguageEntry>;

// The Locale folder with a trailing '/': "Locale/" beside the program when that folder exists,
// else "../share/korvexambler/Locale/" relative to the program's folder; empty when the
// program's path is unknown.
std::string LocaleFolder();

// The folder of the HTML manuals with a trailing '/', beside the Locale folder: "help/" in a
// build tree, share/korvexambler/help/ when installed. Written without "..", so that it can be
// shown; empty when the Locale folder is.
std::string HelpFolderFor(const std::string& localeFolder);
std::string HelpFolder();

// The list for LocaleFolder(); for a folder of the caller's choice (tests) with the overload.
// Files are taken in the order of their names, so the outcome is the same on every file system.
LanguageList ScanLanguages();
LanguageList ScanLanguages(const std::string& localeFolder);

// The entry of the remembered language: named entries match by name when name is not empty,
// every other entry by langId; the last match wins, the built-in entry when none matches.
const LanguageEntry& ChooseLanguage(const LanguageList& list, uint16_t langId,
                                    const std::string& name);

// At start, from CurrentPreferences: the remembered Language and LanguageName; the built-in
// entry when the user chose it (LanguageChosen with neither remembered); on a first start the
// entry of the user's default language identifier, or of its primary language when no entry
// has that exact identifier (de_AT and de_CH find the German file).
const LanguageEntry& ChooseStartLanguage(const LanguageList& list);

// Loads entry's texts into the interface table, records the language in CurrentPreferences
// (Language, LanguageName) and sets UiTextsChanged. Returns false when the entry's file could
// not be read (every slot then keeps its built-in text).
bool ApplyLanguage(const LanguageEntry& entry);

// A complete language file with the built-in English texts (every non-empty slot), in UTF-8
// (CharsetCode 1) and named languageName: what a translator starts from. Reading it back gives
// the built-in table.
std::string BuiltinLanguageFile(const std::string& languageName = "English");

// The run's list and current entry (user-interface thread). CurrentLanguage() is the built-in
// entry until SetCurrentLanguage names another.
LanguageList& Languages();
const LanguageEntry& CurrentLanguage();
void SetCurrentLanguage(const LanguageEntry& entry);

// Empties the run's list and makes the built-in entry current again (tests).
void ResetLanguageState();

}  // namespace kvx
