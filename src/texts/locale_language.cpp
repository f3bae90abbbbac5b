// The user's language from the POSIX locale, as the identifier language files name.
#include "texts/locale_language.h"

#include <cstdlib>
#include <string>

namespace kvx {
namespace {

// A POSIX locale name is split into language, territory and modifier, then looked up in a fixed
// table from the most specific spelling to the plain language. UserDefaultLanguageId takes the
// name from the environment and hands it to LanguageIdOfLocale. US English is the answer when no
// variable is set or no spelling is found, so callers always get a non-zero identifier.
constexpr uint16_t kEnglishUs = 0x0409;

struct LocaleId {
    std::string_view name;  // "ll" for the language's main territory, "ll_TT", "ll_TT@mod"
    uint16_t id;
};

// Names are matched exactly, so a new row needs a lower-case language and an upper-case territory,
// the form LanguageIdOfLocale builds. A territory without its own row gets the plain language's
// identifier: "en_US" is found as "en".
constexpr LocaleId kLocales[] = {
    {"af", 0x0436},       {"ar", 0x0401},    {"ar_EG", 0x0C01},       {"ar_AE", 0x3801},
    {"az", 0x042C},       {"be", 0x0423},    {"bg", 0x0402},          {"bn", 0x0445},
    {"bs", 0x141A},       {"ca", 0x0403},    {"cs", 0x0405},          {"cy", 0x0452},
    {"da", 0x0406},       {"de", 0x0407},    {"de_AT", 0x0C07},       {"de_CH", 0x0807},
    {"de_LU", 0x1007},    {"de_LI", 0x1407}, {"el", 0x0408},          {"en", 0x0409},
    {"en_GB", 0x0809},    {"en_AU", 0x0C09}, {"en_CA", 0x1009},       {"en_NZ", 0x1409},
    {"en_IE", 0x1809},    {"en_ZA", 0x1C09}, {"en_IN", 0x4009},       {"es", 0x0C0A},
    {"es_MX", 0x080A},    {"es_AR", 0x2C0A}, {"es_CO", 0x240A},       {"es_CL", 0x340A},
    {"es_US", 0x540A},    {"et", 0x0425},    {"eu", 0x042D},          {"fa", 0x0429},
    {"fi", 0x040B},       {"fr", 0x040C},    {"fr_BE", 0x080C},       {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C},    {"fr_LU", 0x140C}, {"ga", 0x083C},          {"gl", 0x0456},
    {"he", 0x040D},       {"hi", 0x0439},    {"hr", 0x041A},          {"hu", 0x040E},
    {"hy", 0x042B},       {"id", 0x0421},    {"is", 0x040F},          {"it", 0x0410},
    {"it_CH", 0x0810},    {"ja", 0x0411},    {"ka", 0x0437},          {"kk", 0x043F},
    {"ko", 0x0412},       {"lt", 0x0427},    {"lv", 0x0426},          {"mk", 0x042F},
    {"ms", 0x043E},       {"nb", 0x0414},    {"nl", 0x0413},          {"nl_BE", 0x0813},
    {"nn", 0x0814},       {"no", 0x0414},    {"pl", 0x0415},          {"pt", 0x0816},
    {"pt_BR", 0x0416},    {"ro", 0x0418},    {"ru", 0x0419},          {"sk", 0x041B},
    {"sl", 0x0424},       {"sq", 0x041C},    {"sr", 0x281A},          {"sr_RS@latin", 0x241A},
    {"sr@latin", 0x241A}, {"sr_ME", 0x301A}, {"sr_ME@latin", 0x2C1A}, {"sv", 0x041D},
    {"sv_FI", 0x081D},    {"sw", 0x0441},    {"ta", 0x0449},          {"th", 0x041E},
    {"tr", 0x041F},       {"uk", 0x0422},    {"ur", 0x0420},          {"uz", 0x0443},
    {"vi", 0x042A},       {"zh", 0x0804},    {"zh_TW", 0x0404},       {"zh_HK", 0x0C04},
    {"zh_SG", 0x1004},    {"zh_MO", 0x1404},
};

const LocaleId* Find(std::string_view name) {
    for (const LocaleId& l : kLocales)
        if (l.name == name) return &l;
    return nullptr;
}

}  // namespace

uint16_t LanguageIdOfLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    std::string_view modifier;
    if (const size_t at = locale.find('@'); at != std::string_view::npos) {
        // The '@' stays in the modifier so that it can be appended directly to form a table name.
        modifier = locale.substr(at);
        locale = locale.substr(0, at);
    }
    if (const size_t dot = locale.find('.'); dot != std::string_view::npos)
        locale = locale.substr(0, dot);
    std::string language, territory;
    const size_t us = locale.find('_');
    for (char c : locale.substr(0, us))
        language.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (us != std::string_view::npos)
        for (char c : locale.substr(us + 1))
            territory.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);

    // "de_AT.UTF-8@euro" fails as "de_AT@euro" and then matches "de_AT", giving 0x0C07.
    if (!territory.empty()) {
        const std::string full = language + "_" + territory;
        if (const LocaleId* l = Find(full + std::string(modifier))) return l->id;
        if (const LocaleId* l = Find(full)) return l->id;
    }
    // Tried before the bare language so that the script is not lost with an unlisted territory:
    // "sr_BA@latin" reaches "sr@latin" (0x241A) instead of "sr" (0x281A).
    if (!modifier.empty())
        if (const LocaleId* l = Find(language + std::string(modifier))) return l->id;
    if (const LocaleId* l = Find(language)) return l->id;
    return kEnglishUs;
}

uint16_t UserDefaultLanguageId() {
    // In POSIX order of precedence. The first non-empty variable decides alone, even if its locale
    // is not in the table: LC_ALL=C gives US English whatever LANG says.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return LanguageIdOfLocale(v);
    }
    return kEnglishUs;
}

}  // namespace kvx
