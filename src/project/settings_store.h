#pragma once
// Everything that outlives a project: the preferences, the project defaults and the trace
// path, kept under HKEY_CURRENT_USER\Software\Velmora\Korvexambler of the registry layer.
// Used from the user-interface thread; workers read CurrentPreferences fields directly.

#include <cstdint>
#include <string>

namespace kvx {

struct UserPreferences {
    bool UseTooltips = true;
    bool CheckDisconnect = true;
    bool RememberProject = true;
    int32_t Language = 0;
    std::string LanguageName;
    std::string LastProject;
    bool DoNotTestConnection = false;
    bool UseProxy = false;
    std::string ProxyUrl;
    uint16_t ProxyPort = 0;
    bool UseProxyAuth = false;
    std::string ProxyLogin;
    std::string ProxyPassword;  // in the clear in memory only; stored protected
    bool MinimizeToTray = false;
    bool CloseConnectionBySelf = false;
    bool NoFancyBackground = false;
    int32_t SpeedLimit = 0;
};

extern UserPreferences CurrentPreferences;

namespace SettingsStore {

int32_t ReadNumber(const std::string& name, int32_t defaultValue);
bool ReadSwitch(const std::string& name, bool defaultValue);
std::string ReadText(const std::string& name);
bool WriteNumber(const std::string& name, int32_t value);
bool WriteSwitch(const std::string& name, bool on);
bool WriteText(const std::string& name, const std::string& text);

void LoadUserPreferences(UserPreferences& prefs);
void SaveUserPreferences(const UserPreferences& prefs);

// The key path below HKEY_CURRENT_USER: "Software\Velmora\Korvexambler".
std::string KeyPath();

}  // namespace SettingsStore

}  // namespace kvx
