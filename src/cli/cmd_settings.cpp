// korvexambler-cli settings list | get NAME | set NAME [VALUE] [--type T] | unset NAME
// Works on the same store as the program. The proxy password is stored protected and never
// printed: it lists as "(protected)".
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_app.h"
#include "cli/project_options.h"
#include "platform/ascii.h"
#include "platform/registry.h"
#include "platform/secret.h"
#include "model/project.h"
#include "platform/settings_store.h"

namespace kvx::cli {
namespace {

// The settings store could not be written: where and why.
std::string WriteFailure() {
    // The store's own reason is preferred. Only when it has none does the path of the current
    // user's hive file stand in, so the message always has something between its brackets.
    std::string reason = registry::LastWriteError();
    return "cannot write the settings (" +
           (reason.empty() ? registry::HiveFilePath(registry::Hive::CurrentUser) : reason) +
           "); nothing was changed";
}

// Decides how a value is read, shown and stored. Switch, Number and Port are all 32-bit numbers in
// the store and differ only in how EffectiveText turns them into text; Text and Password are
// strings, and a Password is masked when shown.
enum class Kind { Switch, Number, Port, Text, Password };

// One entry of the table that list, get, set and unset share. The name is in the spelling used for
// writing, and defaultText is filled only when preference is false.
struct Known {
    std::string name;
    Kind kind;
    bool preference;               // one of the preferences, which have defaults
    std::string defaultText = {};  // of a project default: the built-in project's value
};

// Filled by the command-line parser and shared by get, set and unset. value has no content when
// VALUE was left out: RunSet then reads a password for the proxy password and refuses any other
// name.
struct SettingsArgs {
    std::string name;
    std::optional<std::string> value;
    std::string type;  // "", "dword", "sz" or "expand-sz"
};

// Builds the table anew on each call: the preferences in the order of the settings store's field
// list, then the project defaults and the trace path. RunList prints in this order.
std::vector<Known> KnownValues() {
    std::vector<Known> known;
    for (const PreferenceField& field : SettingsStore::PreferenceFields()) {
        Kind kind = std::visit(
            [&](auto member) {
                using M = decltype(member);
                // The type of the member pointer picks the kind, so a preference added to the
                // field list with one of these four types is classified without a change here. A
                // uint16_t member, for example, becomes a Port.
                if constexpr (std::is_same_v<M, bool UserPreferences::*>) return Kind::Switch;
                if constexpr (std::is_same_v<M, int32_t UserPreferences::*>) return Kind::Number;
                if constexpr (std::is_same_v<M, uint16_t UserPreferences::*>) return Kind::Port;
                if constexpr (std::is_same_v<M, std::string UserPreferences::*>) {
                    // The password is a string like the others and is told apart by its name
                    // alone. This kind is what makes list and get mask it and set protect it.
                    return field.name == kProxyPasswordName ? Kind::Password : Kind::Text;
                }
            },
            field.member);
        // No defaultText is given here: DefaultText reads a preference's default from a fresh
        // UserPreferences instead.
        known.push_back({field.name, kind, true});
    }
    // Without a stored value a new project takes the built-in one.
    const Project builtin;
    known.push_back({"cfg_AllowDupes", Kind::Switch, false, builtin.NoDuplicateUrls ? "1" : "0"});
    known.push_back({"cfg_AutoSave", Kind::Number, false, std::to_string(builtin.AutosaveMinutes)});
    known.push_back({"cfg_NumRetries", Kind::Number, false, std::to_string(builtin.MaxRetries)});
    known.push_back({"cfg_NumThreads", Kind::Number, false, std::to_string(builtin.NumThreads)});
    known.push_back({"cfg_Timeout", Kind::Number, false, std::to_string(builtin.TimeoutMinutes)});
    // The trace path has no counterpart in the project, so its default is an empty text.
    known.push_back({"tracefile", Kind::Text, false, ""});
    return known;
}

// Finds a name in any case and hands back the table's own spelling. It returns a copy because the
// table is a temporary that is gone after the loop; a pointer into it would dangle.
std::optional<Known> FindKnown(const std::string& name) {
    for (const Known& k : KnownValues()) {
        if (EqualsNoCase(k.name, name)) return k;
    }
    return std::nullopt;
}

bool IsDwordKind(Kind kind) {
    return kind == Kind::Switch || kind == Kind::Number || kind == Kind::Port;
}

// The types in the words of the program's users, not of the store.
const char* TypeName(registry::ValueType type) {
    // Used for the note that list adds when a stored value is ignored.
    switch (type) {
        case registry::ValueType::Dword:
            return "number";
        case registry::ValueType::Sz:
            return "text";
        case registry::ValueType::ExpandSz:
            return "expandable text";
    }
    return "?";
}

// --type in either wording: number, text, expandable-text (or dword, sz, expand-sz).
std::string StoreTypeOf(const std::string& type) {
    // The store's own words pass through unchanged, and so does an empty string, which RunSet
    // takes to mean that no --type was given.
    if (type == "number") return "dword";
    if (type == "text") return "sz";
    if (type == "expandable-text") return "expand-sz";
    return type;
}

// Finds the raw entry whatever its type, whereas EffectiveText answers only if the program can
// read the value. RunList compares the two to notice a value that is stored but ignored.
std::optional<registry::NamedValue> FindStored(const std::vector<registry::NamedValue>& values,
                                               std::string_view name) {
    for (const auto& v : values) {
        if (EqualsNoCase(v.name, name)) return v;
    }
    return std::nullopt;
}

// The value as the program reads it, or nothing when it reads the default instead.
std::optional<std::string> EffectiveText(const std::string& name, Kind kind) {
    switch (kind) {
        case Kind::Switch:
        case Kind::Number:
        case Kind::Port: {
            std::optional<int32_t> number = SettingsStore::FindNumber(name);
            if (!number) return std::nullopt;
            // Any number other than 0 counts as on, so a stored 5 shows as 1.
            if (kind == Kind::Switch) return std::string(*number != 0 ? "1" : "0");
            // Only the low 16 bits make the port: a stored 65616 (0x10050) shows as 80, and -1 as
            // 65535.
            if (kind == Kind::Port) return std::to_string(static_cast<uint32_t>(*number) & 0xFFFFu);
            return std::to_string(*number);
        }
        case Kind::Text:
            return SettingsStore::FindText(name);
        case Kind::Password: {
            std::optional<std::string> stored = SettingsStore::FindText(name);
            // Nothing stored is kept apart from an empty stored password: the first leads to the
            // default, the second is returned as an empty text, which list prints as a pair of
            // quotes.
            if (!stored) return std::nullopt;
            if (stored->empty()) return std::string();
            // Never in the clear, not even a password that was stored unprotected.
            return std::string(secret::IsProtected(*stored) ? "(protected)"
                                                            : "(stored unprotected)");
        }
    }
    return std::nullopt;
}

// Compares names exactly, unlike FindKnown, so callers pass the spelling from the table and not
// what the user typed. An unknown name gives an empty text.
std::string DefaultText(const std::string& name) {
    for (const Known& k : KnownValues()) {
        // Preferences must be skipped here: their defaultText is empty and would hide the real
        // default that the second loop finds.
        if (!k.preference && k.name == name) return k.defaultText;
    }
    const UserPreferences defaults;
    for (const PreferenceField& field : SettingsStore::PreferenceFields()) {
        if (field.name != name) continue;
        return std::visit(
            [&](auto member) -> std::string {
                // Applies the member pointer to a default-constructed UserPreferences, so the
                // defaults are defined in that type and not repeated here.
                const auto& value = defaults.*member;
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, bool>) return value ? "1" : "0";
                if constexpr (std::is_same_v<V, std::string>) return value;
                // The condition has to be spelled out. Code after an "if constexpr" without else
                // is still compiled for every type, and std::to_string does not accept a
                // std::string.
                if constexpr (!std::is_same_v<V, bool> && !std::is_same_v<V, std::string>) {
                    return std::to_string(value);
                }
            },
            field.member);
    }
    return {};
}

// Texts are quoted, so that an empty one or one with trailing spaces can be seen. Numbers stay
// bare, and so does a password placeholder such as (protected), which is a remark and not the
// stored text.
std::string Shown(const std::string& text, Kind kind, bool isPlaceholder) {
    if (kind == Kind::Text || (kind == Kind::Password && !isPlaceholder)) {
        return "\"" + text + "\"";
    }
    return text;
}

// Reads the key once and reports the hive lines that could not be read.
std::vector<registry::NamedValue> ReadStoredValues(CliStreams& io) {
    // The values are listed first because the warnings asked for next are those of the last read.
    std::vector<registry::NamedValue> values = SettingsStore::ListValues();
    for (const std::string& warning : registry::LastReadWarnings()) {
        io.err << "korvexambler-cli: warning: " << warning << "\n";
    }
    return values;
}

// Hands the status back so that a caller can report and leave in one return statement.
int Fail(CliStreams& io, int status, const std::string& message) {
    io.err << "korvexambler-cli: settings: " << message << "\n";
    return status;
}

// Works in two passes: first every known value, stored or not, then whatever else is stored. A
// stored value with a known name is left out of the second pass, since the first has dealt with
// it.
int RunList(CliStreams& io) {
    std::vector<registry::NamedValue> stored = ReadStoredValues(io);
    std::vector<Known> known = KnownValues();
    for (const Known& k : known) {
        std::optional<std::string> effective = EffectiveText(k.name, k.kind);
        if (effective) {
            // An empty password is no placeholder, so it is shown in quotes like an empty text.
            bool placeholder = k.kind == Kind::Password && !effective->empty();
            io.out << k.name << " = " << Shown(*effective, k.kind, placeholder);
            if (k.name == "cfg_NumThreads") {
                // The conversion cannot fail or overflow: for this Number value, EffectiveText
                // made the text from an int32_t.
                const int32_t number = static_cast<int32_t>(std::stol(*effective));
                if (EffectiveThreadCount(number) != number) {
                    io.out << " (used as " << EffectiveThreadCount(number) << ")";
                }
            }
            io.out << "\n";
            continue;
        }
        io.out << k.name << " = " << Shown(DefaultText(k.name), k.kind, false) << " (default";
        // Reaching this point with an entry in the store means that the program does not use it,
        // for instance a text under a name that is read as a number. Such a line ends in
        // "(default; stored text value ignored)".
        if (auto raw = FindStored(stored, k.name)) {
            io.out << "; stored " << TypeName(raw->value.type) << " value ignored";
        }
        io.out << ")\n";
    }
    for (const registry::NamedValue& v : stored) {
        bool isKnown = false;
        for (const Known& k : known) isKnown = isKnown || EqualsNoCase(k.name, v.name);
        // The reader's spelling of the autosave default is the same value.
        if (isKnown || EqualsNoCase(v.name, "cfg_Autosave")) continue;
        if (v.value.type == registry::ValueType::Dword) {
            // The store holds the number unsigned, but it is shown signed, as RunGet does:
            // 0xFFFFFFFF appears as -1.
            const int32_t number = static_cast<int32_t>(v.value.dword);
            io.out << v.name << " = " << number << "\n";
        } else {
            // Goes through ReadText and not the raw text, so the line shows what the program would
            // get. The note below then explains why an overlong value appears empty.
            io.out << v.name << " = \"" << SettingsStore::ReadText(v.name) << "\"";
            if (v.value.text.size() > SettingsStore::kMaxTextBytes) {
                io.out << " (longer than " << SettingsStore::kMaxTextBytes
                       << " bytes: read as empty)";
            }
            io.out << "\n";
        }
    }
    return kExitOk;
}

// Prints the bare value, without name, quotes or a default mark. A known name always succeeds,
// with its default if nothing usable is stored; any other name must be in the store.
int RunGet(CliStreams& io, const SettingsArgs& args) {
    std::vector<registry::NamedValue> stored = ReadStoredValues(io);
    std::optional<Known> known = FindKnown(args.name);
    if (known) {
        if (std::optional<std::string> effective = EffectiveText(known->name, known->kind)) {
            io.out << *effective << "\n";
            return kExitOk;
        }
        io.out << DefaultText(known->name) << "\n";
        return kExitOk;
    }
    std::optional<registry::NamedValue> raw = FindStored(stored, args.name);
    if (!raw) return Fail(io, kExitFailure, "no value named \"" + args.name + "\" is stored");
    if (raw->value.type == registry::ValueType::Dword) {
        io.out << static_cast<int32_t>(raw->value.dword) << "\n";
    } else {
        io.out << SettingsStore::ReadText(raw->name) << "\n";
    }
    return kExitOk;
}

// Gives nothing when the input ends before any line. An empty line is a valid answer and means an
// empty password.
std::optional<std::string> ReadPassword(CliStreams& io) {
    // Both the command's own input stream and the process's standard input must be a terminal
    // before the hidden prompt is used; otherwise one line is read from the stream.
    if (io.inIsTerminal && isatty(STDIN_FILENO)) return ReadHiddenLine(io, "Proxy password: ");
    std::string line;
    if (!std::getline(io.in, line)) return std::nullopt;
    // getline removes only the line feed, so a line ending in CR LF would leave the carriage
    // return as part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int RunSet(CliStreams& io, const SettingsArgs& args) {
    // Called only for its warnings about unreadable hive lines; the values are not needed.
    ReadStoredValues(io);
    std::optional<Known> known = FindKnown(args.name);
    // A known value keeps its own spelling, as the program writes it.
    const std::string name = known ? known->name : args.name;
    std::string type = StoreTypeOf(args.type);

    if (known && known->kind == Kind::Password) {
        // "--type text" has become "sz" by now and is accepted, as is no type at all. Any other
        // type is refused before a password is asked for.
        if (!type.empty() && type != "sz") {
            return Fail(io, kExitUsage, "ProxyPassword is stored as protected text");
        }
        std::optional<std::string> password = args.value ? args.value : ReadPassword(io);
        if (!password) return Fail(io, kExitFailure, "no password was read");
        std::string storedText;
        // An empty password is written as an empty text without protection, which EffectiveText
        // recognises and shows as empty.
        if (!password->empty()) {
            std::optional<std::string> protectedText = secret::Protect(*password);
            // Without a key the command stops before any write, so the password never reaches the
            // store in the clear.
            if (!protectedText) {
                return Fail(io, kExitFailure,
                            "the password cannot be protected (no key can be had); nothing "
                            "was stored");
            }
            storedText = *protectedText;
        }
        if (!SettingsStore::WriteText(name, storedText)) {
            return Fail(io, kExitFailure, WriteFailure());
        }
        return kExitOk;
    }

    // Only the password branch above can do without VALUE, and it has returned by now.
    if (!args.value) return Fail(io, kExitUsage, "set " + name + ": VALUE is required");
    if (type.empty()) {
        if (!known) {
            return Fail(io, kExitUsage,
                        "\"" + name +
                            "\" is not a known value: give --type number, text or "
                            "expandable-text");
        }
        type = IsDwordKind(known->kind) ? "dword" : "sz";
    } else if (known && IsDwordKind(known->kind) != (type == "dword")) {
        // Only a warning: the value is still written with the type asked for. Number against text
        // is what counts here, so expandable text for a text value passes without one.
        io.err << "korvexambler-cli: warning: " << name << " is read as a "
               << (IsDwordKind(known->kind) ? "number" : "text") << "; a "
               << (type == "dword" ? "number" : "text") << " is ignored\n";
    }

    bool written = false;
    if (type == "dword") {
        std::optional<int32_t> number = SettingsStore::ParseNumberText(*args.value);
        if (!number) {
            return Fail(
                io, kExitUsage,
                "\"" + *args.value + "\" is not a 32-bit number (decimal, or hexadecimal with 0x)");
        }
        written = SettingsStore::WriteNumber(name, *number);
    } else if (type == "expand-sz") {
        written = SettingsStore::WriteExpandText(name, *args.value);
    } else {
        written = SettingsStore::WriteText(name, *args.value);
    }
    // One check serves all three writers, each of which reports failure by returning false.
    if (!written) {
        return Fail(io, kExitFailure, WriteFailure());
    }
    return kExitOk;
}

int RunUnset(CliStreams& io, const SettingsArgs& args) {
    std::vector<registry::NamedValue> stored = ReadStoredValues(io);
    std::optional<Known> known = FindKnown(args.name);
    // A mistyped name must not look like a value that was removed.
    if (!known && !FindStored(stored, args.name)) {
        return Fail(io, kExitFailure, "no value named \"" + args.name + "\" is known or stored");
    }
    // A known name is passed on in the table's spelling even if nothing is stored under it; an
    // unknown one has just been found in the store.
    if (!SettingsStore::DeleteValue(known ? known->name : args.name)) {
        return Fail(io, kExitFailure, WriteFailure());
    }
    return kExitOk;
}

}  // namespace

// The parser's callbacks only put the chosen command into ctx.action, which runs later. The
// arguments are therefore held by a shared_ptr that the lambdas copy, while ctx is held by
// reference and must outlive them.
void AddSettingsCommand(CLI::App& app, CliContext& ctx) {
    auto args = std::make_shared<SettingsArgs>();
    CLI::App* settings = app.add_subcommand(
        "settings", "Show and change the stored preferences, project defaults and trace path");
    // Exactly one subcommand must be given. That is also why get, set and unset can bind their
    // options to the same SettingsArgs.
    settings->require_subcommand(1);

    CLI::App* list = settings->add_subcommand(
        "list", "Every preference (defaults marked), then the other stored values");
    list->callback([&ctx] { ctx.action = [&ctx] { return RunList(ctx.io); }; });

    CLI::App* get = settings->add_subcommand("get", "Print one value as the program reads it");
    get->add_option("NAME", args->name, "Value name (any case)")->required();
    get->callback([&ctx, args] { ctx.action = [&ctx, args] { return RunGet(ctx.io, *args); }; });

    CLI::App* set = settings->add_subcommand(
        "set",
        "Store one value. ProxyPassword is stored protected; without VALUE it is read from a "
        "prompt (no echo) or one line of standard input");
    set->add_option("NAME", args->name, "Value name (any case)")->required();
    set->add_option("VALUE", args->value, "number: decimal (32-bit) or 0x-hex; text: the text");
    set->add_option("--type", args->type,
                    "number, text or expandable-text; a known value's own type when left out")
        ->check(CLI::IsMember({"number", "text", "expandable-text", "dword", "sz", "expand-sz"}));
    set->callback([&ctx, args] { ctx.action = [&ctx, args] { return RunSet(ctx.io, *args); }; });

    CLI::App* unset = settings->add_subcommand("unset", "Remove one value");
    unset->add_option("NAME", args->name, "Value name (any case)")->required();
    unset->callback(
        [&ctx, args] { ctx.action = [&ctx, args] { return RunUnset(ctx.io, *args); }; });
}

}  // namespace kvx::cli
