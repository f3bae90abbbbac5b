// The later preferences' English texts, and their lookup in the current language file.
#include "ui/preference_texts.h"

#include <optional>
#include <string>

#include "texts/charset.h"
#include "texts/escapes.h"
#include "texts/ini_reader.h"
#include "texts/language_files.h"

namespace kvx::ui {
namespace {

// Gives the text for a preference key from the current language file, or the built-in English
// where that file has none. The table pairs keys with English texts, and both lookups end in the
// overload that takes a table row. That overload asks CurrentFile for the parsed language file,
// which is kept in one static cache and read again when the current language's path differs from
// the cached one. The cache has no lock, so lookups must not run on two threads at once.
constexpr PreferenceText kTexts[] = {
    {"Pref.ModernSites", "Today's sites"},
    {"Pref.FollowModernRedirects", "Follow redirections 303, 307 and 308"},
    {"Pref.FollowModernRedirects.Tip",
     "Servers of today also redirect with 303, 307 and 308; without this they count as errors"},
    {"Pref.HonourRetryAfter", "Wait when a server asks for it (429, 503)"},
    {"Pref.HonourRetryAfter.Tip",
     "A busy server gets no new request until the time it names in \"Retry-After:\" has passed"},
    {"Pref.PauseBeforeRetry", "Pause before retrying a failed file"},
    {"Pref.PauseBeforeRetry.Tip",
     "A file that failed waits a little longer before each new attempt instead of coming back at once"},
    {"Pref.UseContentDispositionName", "Name files as the server names them"},
    {"Pref.UseContentDispositionName.Tip",
     "When the URL names a script or nothing, the file takes the name from \"Content-Disposition:\""},
    {"Pref.ModernLinkScan", "Find pictures in srcset and <source> tags"},
    {"Pref.ModernLinkScan.Tip",
     "Pages of today name their pictures in srcset and <source>; the largest one is retrieved"},
    {"Pref.ModernPictureTypes", "Know WebP, AVIF, SVG, HEIC, JPEG XL and APNG pictures"},
    {"Pref.ModernPictureTypes.Tip",
     "Such pictures get their file extensions, and links to them are followed"},
    {"Pref.RememberSeenUrls", "Retrieve each picture only once per retrieval"},
    {"Pref.RememberSeenUrls.Tip",
     "With duplicates not allowed, a URL that was retrieved once is not queued again in the same retrieval"},
    {"Pref.KeepCookies", "Keep the cookies that servers set and send them back"},
    {"Pref.KeepCookies.Tip",
     "Sites that remember a visitor with cookies get them back on the next requests, as a browser does"},
    {"Pref.CookieJarFile", "Cookie file:"},
    {"Pref.CookieJarFile.Tip",
     "A cookie file (Netscape format) that is read at the start and written with the cookies kept"},
    {"Pref.SecureConnections", "Secure connections (https)"},
    {"Pref.AcceptUnverifiedCertificates", "Accept certificates that do not verify (unsafe)"},
    {"Pref.AcceptUnverifiedCertificates.Tip",
     "Go on with servers whose certificate cannot be verified, with a warning on every connection: anyone on the way could read and change what is retrieved"},
    {"Pref.CaFile", "Certificate authority file:"},
    {"Pref.CaFile.Tip",
     "A file of certificates (PEM) trusted beside the system's, for servers with their own certificate authority"},
    {"Pref.AllowHttpsToHttpRedirect", "Follow redirections from https to http"},
    {"Pref.AllowHttpsToHttpRedirect.Tip",
     "A secure address may then send the retrieval on to a plain one, which anyone on the way can read"},
    {"Pref.ContinueEarlierFiles", "Continue files of earlier runs instead of storing new copies"},
    {"Pref.ContinueEarlierFiles.Tip",
     "A picture whose file an earlier run left is continued where it broke off, or found complete, instead of being fetched again under a numbered name"},
    // The About box's link to the manual, where the build names no web site.
    {"About.Manual", "The Korvexambler Manual"},
    {"About.Manual.Tip", "Open the user manual in the web browser"},
    {"About.ManualInfo",
     "The user manual tells how to describe a site, how the queue and the masks work and what to do when a retrieval fails. The button below opens it."},
    // The Integration page's status when the installed package's entry opens project files.
    {"Integration.SystemEntry",
     "Current status:\r\nThe installed package opens project files with Korvexambler.\r\nIntegrate makes it your default for them."},
    // The mail text without its pointer to a site button, for builds that name no site.
    {"About.MailInfo",
     "You can send the author an email.\r\n\r\nIf you have found a bug in Korvexambler, please provide full details: when does it appear, in what way, what is the site you're working with - the more information you provide, the easier it will be to locate and \"kill\" the bug."},
    // The main window's button beside the queue size, which shows only ">>".
    {"Window.LoadUrls", "Load URLs from text files into the retrieval queue"},
    // What Load URLs and a dropped file could not queue, named in one box.
    {"Window.UrlsNotLoaded", "Some addresses were not loaded into the retrieval queue:\r\n%1"},
    {"Window.UrlFileUnreadable", "%1: the file cannot be read"},
    {"Window.UrlLineTooLong", "%1, line %2: the address is longer than %3 bytes"},
    {"Pref.ShowLastPictures", "Show the last pictures stored"},
    {"Pref.ShowLastPictures.Tip",
     "Small pictures of the last eight files stored, under the thread lines: a click opens one, its menu opens its folder"},
    {"LastPictures.Name", "Last pictures stored"},
    {"LastPictures.OpenFolder", "Open folder"},
    {"Recent.Menu", "Recent projects"},
    {"Recent.None", "No recent projects"},
    {"Recent.Gone", "The project %1 is no longer there; it has been taken off the list of recent projects."},
};

// One parsed language file together with the path it came from. An empty path has two meanings
// that only the loaded flag tells apart: no lookup has happened yet, or the current language has
// no file. The charset starts at 1, the same value CurrentFile takes when a file names none.
struct LoadedFile {
    std::optional<std::string> path;
    bool loaded = false;
    IniFile ini;
    int32_t charset = 1;
};

// The cache is built at the first call, so it does not depend on the order in which the program's
// static objects start. Callers get a reference and change the one shared object in place.
LoadedFile& Cache() {
    static LoadedFile cache;
    return cache;
}

// Returns the current language's parsed file, or null when the language has none, and sets the
// charset in both cases. The pointer leads into the cache, whose contents the next change of
// language replaces, so use it at once and do not keep it.
const IniFile* CurrentFile(int32_t& charset) {
    const LanguageEntry& language = CurrentLanguage();
    LoadedFile& cache = Cache();
    // Only the path is compared. A file edited on disk while its language stays current is not
    // read again; it is read anew after a lookup has been made under another language.
    if (!cache.loaded || cache.path != language.filePath) {
        // Starting from a fresh object drops the old file's entries and charset. Without this,
        // changing to a language that has no file would keep the previous file's charset. It must
        // come before the path is stored, as it clears that too.
        cache = LoadedFile{};
        cache.path = language.filePath;
        // Set before the file is read, so there is one attempt per change of path and not one per
        // lookup, whatever the read yields.
        cache.loaded = true;
        if (language.filePath) {
            LoadIniFile(*language.filePath, cache.ini);
            cache.charset = cache.ini.GetNumber(kLanguageSection, "CharsetCode", 1);
        }
    }
    charset = cache.charset;
    // A language whose file yielded no entries still gives a pointer here; its lookups then come
    // back empty and end in the English text.
    return cache.path ? &cache.ini : nullptr;
}

}  // namespace

std::span<const PreferenceText> PreferenceTexts() { return kTexts; }

QString PreferenceTextOf(const PreferenceText& text) {
    int32_t charset = 1;
    if (const IniFile* ini = CurrentFile(charset)) {
        // The raw bytes are in the file's own charset. They are converted to UTF-8 first and only
        // then unescaped, so the escapes are read from converted text.
        const std::string raw = ini->Get(kLanguageSection, text.key);
        // A key that is present with an empty value counts as missing, so a language file cannot
        // blank out a text.
        if (!raw.empty())
            return QString::fromStdString(UnescapeLanguageText(ToUtf8FromCharset(raw, charset)));
    }
    // The English text is already UTF-8 with real line breaks and is not unescaped. Marks such as
    // %1 stay in the result for the caller to fill.
    return QString::fromUtf8(text.english);
}

QString PreferenceTextOf(std::string_view key) {
    // A plain walk through the table, comparing the characters of the keys; if a key stood there
    // twice, the first row would win.
    for (const PreferenceText& text : kTexts)
        if (key == text.key) return PreferenceTextOf(text);
    return {};
}

}  // namespace kvx::ui
