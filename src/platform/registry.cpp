// Placeholder until the hive files are built: every read is absent, every write fails.
#include "platform/registry.h"

namespace kvx::registry {
bool CreateKey(Hive, const std::string&) { return false; }
std::optional<Value> GetValue(Hive, const std::string&, const std::string&) { return std::nullopt; }
bool SetValue(Hive, const std::string&, const std::string&, const Value&) { return false; }
bool DeleteValue(Hive, const std::string&, const std::string&) { return false; }
bool DeleteKey(Hive, const std::string&) { return false; }
bool KeyExists(Hive, const std::string&) { return false; }
std::vector<NamedValue> ListValues(Hive, const std::string&) { return {}; }
std::vector<std::string> LastReadWarnings() { return {}; }
std::string HiveFilePath(Hive) { return {}; }
HiveText ParseHiveText(const std::string&, std::vector<std::string>*) { return {}; }
std::string FormatHiveText(const HiveText&) { return {}; }
}  // namespace kvx::registry
