#pragma once
// The http layer's settings as the project and the preferences give them. Plain copies: the
// caller holds the global lock while the records it reads may change.

#include "http/reply.h"
#include "http/request.h"

namespace kvx {

struct Project;
struct UserPreferences;

RequestSettings RequestSettingsOf(const Project& project, const UserPreferences& prefs);
ReplySwitches ReplySwitchesOf(const Project& project, const UserPreferences& prefs);

}  // namespace kvx
