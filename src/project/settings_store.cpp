#include "project/settings_store.h"

namespace kvx {

UserPreferences CurrentPreferences;

// Placeholder until the store is built over the registry layer.
std::string SettingsStore::ReadText(const std::string&) { return {}; }

}  // namespace kvx
