#include "model/counter_urls.h"

#include <algorithm>
#include <limits>

#include "http/url.h"
#include "platform/ascii.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "model/project.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

// Interface texts used here.
constexpr int kStrStopValueReached = 97;
constexpr int kStrNoSubstituteText = 121;
constexpr int kStrNoSubstituteCaption = 122;
constexpr int kStrZeroIncrementText = 123;
constexpr int kStrZeroIncrementCaption = 124;
constexpr int kStrTemplateExceeded = 316;
constexpr int kStrReportSiteUrl = 328;
constexpr int kStrReportNotEntered = 329;
constexpr int kStrReportCounter = 330;
constexpr int kStrReportHexadecimal = 331;
constexpr int kStrReportDecimal = 332;
constexpr int kStrReportTemplate = 333;
constexpr int kStrReportPositions = 334;
constexpr int kStrReportRange = 335;
constexpr int kStrReportAutoStop = 336;
constexpr int kStrReportYes = 337;
constexpr int kStrReportNo = 338;
constexpr int kStrReportWarningsHeader = 339;
constexpr int kStrReportNoPositions = 340;
constexpr int kStrReportNoSubstitute = 341;
constexpr int kStrReportCounterTooWide = 342;
constexpr int kStrReportNone = 343;
constexpr int kStrReportNextUrls = 344;
constexpr int kStrReportNotGenerated = 345;
constexpr int kStrReportCaption = 346;

constexpr int kReportUrlCount = 10;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view FieldText(std::string_view text) { return text.substr(0, kMaxNumberFieldLength); }

// A "%x" scan: blanks, an optional sign, an optional "0x" before a digit, then digits up to the
// first other character. The value wraps modulo 2^32; a '-' negates it in the same arithmetic.
bool ScanHex(std::string_view text, uint32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigitValue(text[i + 2]) >= 0) {
        i += 2;
    }
    uint32_t result = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        int digit = HexDigitValue(text[i]);
        if (digit < 0) break;
        result = (result << 4) | static_cast<uint32_t>(digit);
        any = true;
    }
    if (!any) return false;
    value = negative ? 0u - result : result;
    return true;
}

// A base-10 reading: blanks, an optional sign, digits up to the first other character (0 when
// there are none), clamped to [lowest, highest].
int64_t ScanDecimal(std::string_view text, int64_t lowest, int64_t highest) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Saturates well above every limit, so the clamp below decides.
    constexpr int64_t kSaturation = int64_t{1} << 40;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = std::min(kSaturation, magnitude * 10 + (text[i] - '0'));
    }
    return std::clamp(negative ? -magnitude : magnitude, lowest, highest);
}

int32_t FromBits(uint32_t bits) { return static_cast<int32_t>(bits); }

// The counter and stop-value fields share one reading.
int32_t ReadCounterLike(std::string_view text, bool hex, int32_t previous) {
    text = FieldText(text);
    if (hex) {
        uint32_t value = 0;
        return ScanHex(text, value) ? FromBits(value) : previous;
    }
    int64_t value = ScanDecimal(text, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<uint32_t>::max());
    return FromBits(static_cast<uint32_t>(value));
}

std::string HexText(uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char buffer[8];
    std::size_t n = 0;
    do {
        buffer[sizeof buffer - 1 - n++] = kDigits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    return std::string(buffer + sizeof buffer - n, n);
}

// A text slot with one "%c" conversion, filled without handing the (translatable) text to a
// printf-style formatter: "%c" becomes the character, "%%" a percent sign, the rest is copied.
std::string FormatCharSlot(const std::string& format, char c) {
    std::string out;
    out.reserve(format.size());
    bool used = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (format[i + 1] == 'c' && !used) {
                out += c;
                used = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

std::string_view EffectiveTemplate(std::string_view templateText) {
    return templateText.substr(0, kMaxTemplateLength);
}

// The URL of one counter value of project p: 0 and url set, or the slot of the reason why
// the series ends there.
int BuildCounterUrl(const Project& p, int32_t counter, std::string& url) {
    if (p.UseStopValue && counter == p.StopValue) return kStrStopValueReached;
    std::string digits = CounterText(counter, p.HexCounter);
    if (!ApplyTemplate(digits, p.Template, p.SubstituteChar)) return kStrTemplateExceeded;
    std::string built;
    built.reserve(p.SiteUrl.size() + digits.size());
    for (char c : p.SiteUrl) {
        if (c == p.SubstituteChar) {
            built += digits;
        } else {
            built += c;
        }
    }
    std::string full;
    url = MakeFullUrl(full, built, std::string()) ? full : built;
    return 0;
}

}  // namespace

int32_t ReadCounterField(std::string_view text, bool hex, int32_t previous) {
    if (text.empty()) return 0;
    return ReadCounterLike(text, hex, previous);
}

void ReadStopValueField(std::string_view text, bool hex, bool& useStopValue, int32_t& stopValue) {
    useStopValue = !text.empty();
    stopValue = ReadCounterLike(text, hex, stopValue);
}

int32_t ReadIncrementField(std::string_view text, bool hex, int32_t previous) {
    text = FieldText(text);
    if (text.empty()) previous = 1;
    if (!hex) {
        return static_cast<int32_t>(ScanDecimal(text, std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max()));
    }
    uint32_t value = 0;
    if (!text.empty() && text.front() == '-') {
        if (!ScanHex(text.substr(1), value)) return previous;
        return FromBits(0u - value);
    }
    return ScanHex(text, value) ? FromBits(value) : previous;
}

bool CommitIncrementField(std::string_view text) {
    int32_t increment;
    {
        GlobalLockGuard lock(GlobalLock());
        increment = ReadIncrementField(text, CurrentProject.HexCounter, CurrentProject.Increment);
        CurrentProject.Increment = increment != 0 ? increment : 1;
    }
    if (increment != 0) return true;
    ShowMessageBox(UiText(kStrZeroIncrementText), UiText(kStrZeroIncrementCaption),
                   BoxIcon::Warning, BoxButtons::Ok);
    return false;
}

std::string CounterText(int32_t counter, bool hex) {
    uint32_t bits = static_cast<uint32_t>(counter);
    return hex ? HexText(bits) : std::to_string(bits);
}

std::string IncrementFieldText(int32_t increment, bool hex) {
    if (!hex) return std::to_string(increment);
    uint32_t bits = static_cast<uint32_t>(increment);
    if (increment >= 0) return HexText(bits);
    std::string text(1, '-');
    text += HexText(0u - bits);
    return text;
}

std::string StopValueFieldText(bool useStopValue, int32_t stopValue, bool hex) {
    return useStopValue ? CounterText(stopValue, hex) : std::string();
}

int32_t AddIncrement(int32_t counter, int32_t increment) {
    return FromBits(static_cast<uint32_t>(counter) + static_cast<uint32_t>(increment));
}

std::size_t TemplatePositions(std::string_view templateText, char substituteChar) {
    auto t = EffectiveTemplate(templateText);
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), substituteChar));
}

bool ApplyTemplate(std::string& digits, std::string_view templateText, char substituteChar) {
    std::string_view t = EffectiveTemplate(templateText);
    std::size_t positions = TemplatePositions(t, substituteChar);
    if (positions == 0) return true;
    if (positions < digits.size()) return false;
    std::string filled(t);
    std::size_t remaining = digits.size();
    for (std::size_t i = filled.size(); i-- > 0;) {
        if (filled[i] != substituteChar) continue;
        filled[i] = remaining > 0 ? digits[--remaining] : '0';
    }
    digits = std::move(filled);
    return true;
}

bool ApplyTemplate(std::string& digits) {
    GlobalLockGuard lock(GlobalLock());
    return ApplyTemplate(digits, CurrentProject.Template, CurrentProject.SubstituteChar);
}

bool NextCounterUrl(std::string& url, std::string& baseUrl, ItemKind& kind, int& endReason) {
    GlobalLockGuard lock(GlobalLock());
    const Project& p = CurrentProject;
    std::string built;
    if (int reason = BuildCounterUrl(p, p.Counter, built); reason != 0) {
        endReason = reason;
        return false;
    }
    url = std::move(built);
    baseUrl = p.Referer;
    kind = p.SiteUrlIsPicture ? ItemKind::Picture : ItemKind::HtmlPage;
    return true;
}

void AdvanceCounter() {
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Counter = AddIncrement(CurrentProject.Counter, CurrentProject.Increment);
    }
    CurrentFrontEnd().ShowCounter();
}

bool TakeNextCounterUrl(std::string& url, std::string& baseUrl, ItemKind& kind, int& endReason) {
    GlobalLockGuard lock(GlobalLock());
    if (!NextCounterUrl(url, baseUrl, kind, endReason)) return false;
    AdvanceCounter();
    return true;
}

bool EnsureSubstituteChar() {
    char substitute;
    {
        GlobalLockGuard lock(GlobalLock());
        const std::string& site = CurrentProject.SiteUrl;
        substitute = CurrentProject.SubstituteChar;
        if (site.empty() || site.find(substitute) != std::string::npos) return true;
    }
    ShowMessageBox(FormatCharSlot(UiText(kStrNoSubstituteText), substitute),
                   UiText(kStrNoSubstituteCaption), BoxIcon::Warning, BoxButtons::Ok);
    {
        GlobalLockGuard lock(GlobalLock());
        std::string& site = CurrentProject.SiteUrl;
        std::size_t digit = site.find_last_of("0123456789");
        if (digit != std::string::npos) {
            site[digit] = substitute;
        } else {
            site += substitute;
        }
    }
    // The user is to see the changed URL before pressing Start again.
    CurrentFrontEnd().RefreshMainWindow();
    return false;
}

std::string PlainSiteUrl() {
    std::string text;
    {
        GlobalLockGuard lock(GlobalLock());
        text = CurrentProject.SiteUrl;
        std::replace(text.begin(), text.end(), CurrentProject.SubstituteChar, '_');
    }
    // Every job asks for it, and it rarely changes: the last answer is kept per thread.
    thread_local std::string lastText, lastPlain;
    if (text != lastText || lastText.empty()) {
        std::string full;
        lastPlain = MakeFullUrl(full, text, std::string()) ? full : text;
        lastText = text;
    }
    return lastPlain;
}

std::string MakeTargetFolderName() {
    std::string plain = PlainSiteUrl();
    std::string name;
    if (!GetUrlHost(plain, name, std::string()) && !GetUrlPath(plain, name, std::string())) {
        GlobalLockGuard lock(GlobalLock());
        const std::string& folder = CurrentProject.TargetFolder;
        std::size_t slash = folder.rfind('/');
        name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    }
    name = SanitizeFileName(name);
    // The name is a folder under the current directory: "." and ".." would leave it.
    if (name.empty() || name == "." || name == "..") return "Untitled";
    return name;
}

std::string MakeDefaultReferer() {
    std::string plain = PlainSiteUrl();
    std::string referer;
    return MakeFullUrl(referer, "index.html", plain) ? referer : plain;
}

TestReport BuildTestReport() {
    Project p;
    {
        GlobalLockGuard lock(GlobalLock());
        p = CurrentProject;
    }
    TestReport report;
    std::string& r = report.text;
    std::string_view templateText = EffectiveTemplate(p.Template);
    const char sub = p.SubstituteChar;

    r += UiText(kStrReportSiteUrl);
    r += p.SiteUrl.empty() ? UiText(kStrReportNotEntered) : p.SiteUrl;
    r += UiText(kStrReportCounter);
    r += p.HexCounter ? HexText(static_cast<uint32_t>(p.Counter)) : std::to_string(p.Counter);
    r += UiText(p.HexCounter ? kStrReportHexadecimal : kStrReportDecimal);
    r += UiText(kStrReportTemplate);
    if (templateText.empty()) {
        r += UiText(kStrReportNotEntered);
    } else {
        r += templateText;
    }
    r += "\r\n";

    std::size_t positions = TemplatePositions(templateText, sub);
    if (positions > 0) {
        r += UiText(kStrReportPositions);
        r += std::to_string(positions);
        r += UiText(kStrReportRange);
        r.append(positions, p.HexCounter ? 'f' : '9');
        r += "]\r\n";
        r += UiText(kStrReportAutoStop);
        r += UiText(positions < (p.HexCounter ? 8u : 10u) ? kStrReportYes : kStrReportNo);
        r += "\r\n";
    }

    r += UiText(kStrReportWarningsHeader);
    bool warning = false;
    bool error = false;
    if (positions == 0 && !templateText.empty()) {
        r += UiText(kStrReportNoPositions);
        warning = true;
    }
    if (p.SiteUrl.find(sub) == std::string::npos) {
        r += UiText(kStrReportNoSubstitute);
        error = true;
    }
    // Measured on the text that goes into the URLs: a negative decimal counter is shown signed
    // but inserted as its unsigned value, which is longer.
    if (positions > 0 && positions < CounterText(p.Counter, p.HexCounter).size()) {
        r += UiText(kStrReportCounterTooWide);
        warning = true;
    }
    report.icon = error ? BoxIcon::Error : warning ? BoxIcon::Warning : BoxIcon::Information;
    if (error) return report;

    if (!warning) r += UiText(kStrReportNone);
    r += UiText(kStrReportNextUrls);
    int32_t counter = p.Counter;
    for (int line = 0; line < kReportUrlCount; ++line) {
        std::string url;
        int reason = BuildCounterUrl(p, counter, url);
        if (reason == kStrStopValueReached) {
            // The series ends at the stop value; nothing after it will be generated.
            r += UiText(kStrStopValueReached);
            r += "\r\n";
            break;
        }
        r += reason == 0 ? url : UiText(kStrReportNotGenerated);
        r += "\r\n";
        counter = AddIncrement(counter, p.Increment);
    }
    return report;
}

void ShowTestReport() {
    TestReport report = BuildTestReport();
    ShowMessageBox(report.text, UiText(kStrReportCaption), report.icon, BoxButtons::Ok);
}

}  // namespace kvx
