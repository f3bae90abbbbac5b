#pragma once
// The user's default language as a Windows language identifier, which language files name in
// their "LangID" key.

#include <cstdint>
#include <string_view>

namespace kvx {

// The identifier for a POSIX locale name ("de_DE.UTF-8", "sr_RS@latin", "pt"): the language and
// territory when the table has both, else the language's main territory; 0x0409 (English,
// United States) for "C", "POSIX", an empty name and a language the table does not know.
uint16_t LanguageIdOfLocale(std::string_view localeName);

// From the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
uint16_t UserDefaultLanguageId();

}  // namespace kvx
