// Placeholder until the store is built over the registry layer: defaults only.
#include "project/settings_store.h"

namespace kvx {

UserPreferences CurrentPreferences;

namespace SettingsStore {
int32_t ReadNumber(const std::string&, int32_t defaultValue) { return defaultValue; }
bool ReadSwitch(const std::string&, bool defaultValue) { return defaultValue; }
std::string ReadText(const std::string&) { return {}; }
bool WriteNumber(const std::string&, int32_t) { return false; }
bool WriteSwitch(const std::string&, bool) { return false; }
bool WriteText(const std::string&, const std::string&) { return false; }
void LoadUserPreferences(UserPreferences& prefs) { prefs = UserPreferences{}; }
void SaveUserPreferences(const UserPreferences&) {}
std::string KeyPath() { return "Software\\Velmora\\Korvexambler"; }
}  // namespace SettingsStore

}  // namespace kvx
