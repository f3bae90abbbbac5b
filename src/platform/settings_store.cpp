// The preferences, project defaults and trace path, kept in the registry layer.
#include "platform/settings_store.h"

#include <array>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/secret.h"

namespace kvx {

// Keeps the preferences as named values under one key of the current user's hive and moves them to
// and from a UserPreferences object. Typed reads end in StoredValue, which asks the store directly
// or, inside a ReadBatch, answers from a snapshot of the key taken for that thread. Typed writes
// end in Replace, which drops the snapshot first, so a later read in the batch sees the new state.
// LoadUserPreferences and SaveUserPreferences walk the same table of fields, so a field's name and
// stored type agree in both directions; the recent projects are handled apart as numbered texts.
UserPreferences CurrentPreferences;

namespace SettingsStore {
namespace {

using registry::Hive;
using registry::Value;
using registry::ValueType;

constexpr const char* kVendorName = "Velmora";
constexpr const char* kProgramName = "Korvexambler";

using P = UserPreferences;
// Load and save follow this order. The type of the member pointer decides how a value is stored,
// and a field missing from the table is neither loaded nor saved. The names are the keys of stored
// data: after a rename, values stored under the old name are no longer found.
const auto kPreferences = std::to_array<PreferenceField>({
    {"UseTooltips", &P::UseTooltips},
    {"CheckDisconnect", &P::CheckDisconnect},
    {"RememberProject", &P::RememberProject},
    {"Language", &P::Language},
    {"LanguageName", &P::LanguageName},
    {"LastProject", &P::LastProject},
    {"DoNotTestConnection", &P::DoNotTestConnection},
    {"UseProxy", &P::UseProxy},
    {"ProxyUrl", &P::ProxyUrl},
    {"ProxyPort", &P::ProxyPort},
    {"UseProxyAuth", &P::UseProxyAuth},
    {"ProxyLogin", &P::ProxyLogin},
    {"ProxyPassword", &P::ProxyPassword},
    {"MinimizeToTray", &P::MinimizeToTray},
    {"CloseConnectionBySelf", &P::CloseConnectionBySelf},
    {"NoFancyBackground", &P::NoFancyBackground},
    {"SpeedLimit", &P::SpeedLimit},
    {"FollowModernRedirects", &P::FollowModernRedirects},
    {"HonourRetryAfter", &P::HonourRetryAfter},
    {"PauseBeforeRetry", &P::PauseBeforeRetry},
    {"UseContentDispositionName", &P::UseContentDispositionName},
    {"ModernLinkScan", &P::ModernLinkScan},
    {"ModernPictureTypes", &P::ModernPictureTypes},
    {"RememberSeenUrls", &P::RememberSeenUrls},
    {"KeepCookies", &P::KeepCookies},
    {"CookieJarFile", &P::CookieJarFile},
    {"AcceptUnverifiedCertificates", &P::AcceptUnverifiedCertificates},
    {"CaFile", &P::CaFile},
    {"AllowHttpsToHttpRedirect", &P::AllowHttpsToHttpRedirect},
    {"ContinueEarlierFiles", &P::ContinueEarlierFiles},
    {"LanguageChosen", &P::LanguageChosen},
    {"ShowLastPictures", &P::ShowLastPictures},
});

// Counts from one in the store and from zero in the list: index 0 gives "RecentProject1", index 7
// gives "RecentProject8".
std::string RecentProjectName(size_t i) { return "RecentProject" + std::to_string(i + 1); }

// Every operation opens the key, creating it when missing; a key that cannot be had makes
// reads give their defaults and writes fail.
bool OpenKey(std::string& key) {
    key = KeyPath();
    return registry::CreateKey(Hive::CurrentUser, key);
}

// Atomic because it may be switched from one thread while another is reading.
std::atomic<bool> g_readsCreateKey{true};

// A missing key reads as empty either way; only the program's reads create it.
bool OpenKeyForReading(std::string& key) {
    if (g_readsCreateKey.load()) return OpenKey(key);
    // Reports success without touching the store; if the key is missing, the read that follows
    // simply finds no value.
    key = KeyPath();
    return true;
}

// The key's values as a batch read them, once per batch or after a write.
struct Snapshot {
    // A failed open is remembered as well: the other reads of the batch then find nothing without
    // trying again, until a write or the end of the batch drops the snapshot.
    bool opened = false;
    std::vector<registry::NamedValue> values;
};
// Both are per thread, so a batch does not change what other threads read. The depth counts nested
// batches.
thread_local int t_batchDepth = 0;
thread_local std::optional<Snapshot> t_snapshot;

// The value as registry::GetValue finds it: the first of that name, in any case.
std::optional<Value> StoredValue(const std::string& name) {
    std::string key;
    if (t_batchDepth == 0) {
        if (!OpenKeyForReading(key)) return std::nullopt;
        return registry::GetValue(Hive::CurrentUser, key, name);
    }
    // The snapshot is taken by the first read of the batch, not by the batch's constructor, so a
    // batch without reads costs nothing.
    if (!t_snapshot) {
        Snapshot snapshot;
        snapshot.opened = OpenKeyForReading(key);
        if (snapshot.opened) snapshot.values = registry::ListValues(Hive::CurrentUser, key);
        t_snapshot = std::move(snapshot);
    }
    if (!t_snapshot->opened) return std::nullopt;
    for (const registry::NamedValue& v : t_snapshot->values) {
        if (EqualsNoCase(v.name, name)) return v.value;
    }
    return std::nullopt;
}

bool Replace(const std::string& name, const Value& value) {
    // Dropped before any step that can fail, so a batch also reads again after a write that got
    // only part of the way.
    t_snapshot.reset();
    std::string key;
    if (!OpenKey(key)) return false;
    // Deleting first gives the value the name as written now, whatever case it had before.
    if (!registry::DeleteValue(Hive::CurrentUser, key, name)) return false;
    return registry::SetValue(Hive::CurrentUser, key, name, value);
}

// Joins several lambdas into one callable, so that std::visit picks the one whose parameter is the
// member pointer held by the variant.
template <typename... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
// Lets Overload{...} be written without naming the lambdas' types.
template <typename... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

// Applies to reads only; writes create the key whatever is set here.
void SetReadsCreateKey(bool create) { g_readsCreateKey.store(create); }

std::string KeyPath() {
    return std::string("Software\\") + kVendorName + "\\" + kProgramName;
}

ReadBatch::ReadBatch() { ++t_batchDepth; }

// Only the end of the outermost batch drops the snapshot; an inner one leaves it to the batch
// around it.
ReadBatch::~ReadBatch() {
    if (--t_batchDepth == 0) t_snapshot.reset();
}

// A value of another type counts as absent, not as zero. The 32 bits are taken over unchanged, so
// a stored 0xFFFFFFFF reads as -1.
std::optional<int32_t> FindNumber(const std::string& name) {
    std::optional<Value> value = StoredValue(name);
    if (!value || value->type != ValueType::Dword) return std::nullopt;
    return static_cast<int32_t>(value->dword);
}

std::optional<std::string> FindText(const std::string& name) {
    std::optional<Value> value = StoredValue(name);
    if (!value || (value->type != ValueType::Sz && value->type != ValueType::ExpandSz)) {
        return std::nullopt;
    }
    // The stored length counts here, before the cut at a NUL: 1024 bytes are accepted, while 1025
    // give nothing even when a NUL stands early among them.
    if (value->text.size() > kMaxTextBytes) return std::nullopt;
    // Data written with its terminator by another tool must not leave a NUL inside the text.
    std::string text = std::move(value->text);
    if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

int32_t ReadNumber(const std::string& name, int32_t defaultValue) {
    return FindNumber(name).value_or(defaultValue);
}

bool ReadSwitch(const std::string& name, bool defaultValue) {
    // Any number but zero is on, so a stored 2 reads as true. An absent value or one stored as
    // text gives the default.
    return ReadNumber(name, defaultValue ? 1 : 0) != 0;
}

std::string ReadText(const std::string& name) { return FindText(name).value_or(std::string()); }

bool WriteNumber(const std::string& name, int32_t value) {
    Value v;
    v.type = ValueType::Dword;
    // A negative number keeps its bits: -1 is stored as 0xFFFFFFFF, and FindNumber turns it back.
    v.dword = static_cast<uint32_t>(value);
    return Replace(name, v);
}

bool WriteSwitch(const std::string& name, bool on) { return WriteNumber(name, on ? 1 : 0); }

bool WriteText(const std::string& name, const std::string& text) {
    Value v;
    v.type = ValueType::Sz;
    v.text = text;
    return Replace(name, v);
}

bool WriteExpandText(const std::string& name, const std::string& text) {
    Value v;
    v.type = ValueType::ExpandSz;
    v.text = text;
    return Replace(name, v);
}

bool DeleteValue(const std::string& name) {
    t_snapshot.reset();
    std::string key;
    if (!OpenKey(key)) return false;
    return registry::DeleteValue(Hive::CurrentUser, key, name);
}

// Goes to the store even inside a batch, and gives the values without the type and length rules of
// FindNumber and FindText.
std::vector<registry::NamedValue> ListValues() {
    std::string key;
    if (!OpenKeyForReading(key)) return {};
    return registry::ListValues(Hive::CurrentUser, key);
}

std::optional<int32_t> ParseNumberText(std::string_view text) {
    // At least one digit must follow the prefix. A bare "0x" falls through to the decimal branch,
    // which refuses the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t value = 0;
        for (char c : text.substr(2)) {
            int digit = HexDigitValue(c);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(digit);
            // The bound is on the value, so leading zeros do no harm. Checking after each digit
            // keeps the next multiplication by 16 well inside 64 bits.
            if (value > 0xFFFFFFFFu) return std::nullopt;
        }
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    // Only a minus is taken as a sign: "+5" is refused at the plus, and "-" alone at the check for
    // empty digits.
    bool negative = !text.empty() && text[0] == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty()) return std::nullopt;
    // Magnitude in 64 bits, checked after every digit, so nothing can overflow.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    uint64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(value);
}

std::span<const PreferenceField> PreferenceFields() { return kPreferences; }

void LoadUserPreferences(UserPreferences& prefs) {
    ReadBatch batch;
    // Defaults come from a fresh object, not from what prefs held before, so an absent number or
    // switch goes back to its built-in value and an absent text becomes empty.
    const UserPreferences defaults;
    for (const PreferenceField& field : kPreferences) {
        std::visit(
            Overload{
                [&](bool P::*m) { prefs.*m = ReadSwitch(field.name, defaults.*m); },
                [&](int32_t P::*m) { prefs.*m = ReadNumber(field.name, defaults.*m); },
                [&](uint16_t P::*m) {
                    // Keeps the low 16 bits, so a stored 65616 (0x10050) gives port 80.
                    prefs.*m = static_cast<uint16_t>(
                        static_cast<uint32_t>(ReadNumber(field.name, defaults.*m)) & 0xFFFFu);
                },
                [&](std::string P::*m) {
                    std::string text = ReadText(field.name);
                    // A plainly stored password is still accepted.
                    prefs.*m = field.name == kProxyPasswordName ? secret::Unprotect(text) : text;
                },
            },
            field.member);
    }
    // The list is rebuilt from scratch and gaps close up: if only entries 1 and 3 are stored, the
    // result has two elements in that order.
    prefs.RecentProjects.clear();
    for (size_t i = 0; i < kRecentProjectsKept; ++i) {
        std::string path = ReadText(RecentProjectName(i));
        if (!path.empty()) prefs.RecentProjects.push_back(std::move(path));
    }
}

// Goes on after a failure, so one value that cannot be written does not keep the others from being
// saved; the result only tells whether all went well.
bool SaveUserPreferences(const UserPreferences& prefs) {
    bool allWritten = true;
    for (const PreferenceField& field : kPreferences) {
        bool written =
            std::visit(Overload{
                           [&](bool P::*m) { return WriteSwitch(field.name, prefs.*m); },
                           [&](int32_t P::*m) { return WriteNumber(field.name, prefs.*m); },
                           [&](uint16_t P::*m) { return WriteNumber(field.name, prefs.*m); },
                           [&](std::string P::*m) {
                               const std::string& text = prefs.*m;
                               // An empty password needs no key: it is written as an empty text
                               // and so clears the stored one.
                               if (field.name != kProxyPasswordName || text.empty()) {
                                   return WriteText(field.name, text);
                               }
                               // Never in the clear: without a key the stored value stays as it
                               // was.
                               std::optional<std::string> protectedText = secret::Protect(text);
                               return protectedText && WriteText(field.name, *protectedText);
                           },
                       },
                       field.member);
        allWritten = allWritten && written;
    }
    // A shorter list leaves no older entries behind.
    for (size_t i = 0; i < kRecentProjectsKept; ++i) {
        // With three projects, indexes 0 to 2 are written and 3 to 7 are cleared; projects beyond
        // the eighth are not stored.
        if (i < prefs.RecentProjects.size()) {
            // The write stands before the && so that it still runs after an earlier failure.
            allWritten = WriteText(RecentProjectName(i), prefs.RecentProjects[i]) && allWritten;
        } else if (FindText(RecentProjectName(i))) {
            allWritten = DeleteValue(RecentProjectName(i)) && allWritten;
        }
    }
    return allWritten;
}

}  // namespace SettingsStore

}  // namespace kvx
