#pragma once
// A registry stand-in: one text file per hive under $XDG_CONFIG_HOME/korvexambler/ in the
// registry editor's export format. Every operation is one read-modify-write under an advisory
// lock, and the file is replaced atomically, so two processes never lose each other's values.
// Value names are matched without regard to case and kept as first written.
//
// Thread safety: every function may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvx::registry {

enum class Hive { CurrentUser, ClassesRoot };

enum class ValueType { Dword, Sz, ExpandSz };

struct Value {
    ValueType type = ValueType::Sz;
    uint32_t dword = 0;  // for Dword
    std::string text;    // for Sz and ExpandSz: the bytes, no terminating NUL
};

struct NamedValue {
    std::string name;
    Value value;
};

// Creates the key (and the hive file) when missing. False when the config folder or the hive
// file cannot be read or written.
bool CreateKey(Hive hive, const std::string& key);

// The value, or nothing when absent, of an unreadable form, or when the hive cannot be read.
std::optional<Value> GetValue(Hive hive, const std::string& key, const std::string& name);

// Replaces any value of that name (whatever its case or type). False when the hive cannot be
// written.
bool SetValue(Hive hive, const std::string& key, const std::string& name, const Value& value);

// True also when the value did not exist; false only when the hive cannot be written.
bool DeleteValue(Hive hive, const std::string& key, const std::string& name);

// Deletes the key, its values and its sub-keys. True also when it did not exist.
bool DeleteKey(Hive hive, const std::string& key);

bool KeyExists(Hive hive, const std::string& key);

// Values of the key in file order; empty when the key is missing.
std::vector<NamedValue> ListValues(Hive hive, const std::string& key);

// Lines of the hive file that could not be read at the last read in this process, as
// "path:line: reason" texts (for the command line's warnings). Cleared by every read.
std::vector<std::string> LastReadWarnings();

// Why the last write of this thread failed ("path: reason"); empty after one that worked.
std::string LastWriteError();

// Full path of the hive's file.
std::string HiveFilePath(Hive hive);

// --- The file format, exposed for tests and the fuzz target ---

// A value of a type this program does not use (binary, multi-string, ...), kept as read so that
// a write does not lose it. Never returned by GetValue or ListValues.
struct OtherValue {
    std::string name;
    uint32_t type = 0;  // the registry type number: 3 for "hex:", N for "hex(N):"
    std::string data;   // the raw bytes
};

struct Key {
    std::string path;  // as written, e.g. "HKEY_CURRENT_USER\\Software\\Velmora\\Korvexambler"
    std::vector<NamedValue> values;
    std::vector<OtherValue> otherValues;
};

struct HiveText {
    std::vector<Key> keys;
};

// Reads an export text. Never fails: a line that cannot be read is skipped and described in
// warnings (when given) as "source:line: reason", so every value that can still be read
// survives. Sections that name the same key are merged; of two values with the same name the
// later one holds, under the name as first written.
HiveText ParseHiveText(const std::string& text, std::vector<std::string>* warnings,
                       const std::string& source = "registry");
// Texts in the quoted form where it can carry them, else as hex(1): UTF-16LE (bytes that are
// not UTF-8 go as lone surrogates U+DC80..U+DCFF, so every byte string comes back unchanged).
std::string FormatHiveText(const HiveText& hive);

}  // namespace kvx::registry
