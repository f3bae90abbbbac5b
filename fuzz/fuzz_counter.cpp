// The counter's number rules, the template and the series on arbitrary settings.
// Input: a flags byte (bit 0 hexadecimal, bit 1 picture items), the substitute character, then
// the site URL, counter, increment, stop value and template texts separated by '\n'.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/counter_urls.h"
#include "model/project.h"

namespace {

std::vector<std::string> SplitFields(std::string_view text, std::size_t count) {
    std::vector<std::string> fields;
    while (fields.size() + 1 < count) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        fields.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    fields.emplace_back(text);
    fields.resize(count);
    return fields;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    using namespace kvx;
    const bool hex = data[0] & 1;
    std::vector<std::string> f =
        SplitFields(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2), 5);

    // Field texts written from a value read back to that value.
    int32_t counter = ReadCounterField(f[1], hex, 0);
    int32_t increment = ReadIncrementField(f[2], hex, 1);
    Check(ReadCounterField(CounterText(counter, hex), hex, counter ^ 1) == counter);
    Check(ReadIncrementField(IncrementFieldText(increment, hex), hex, increment ^ 1) == increment);

    Project& p = CurrentProject;
    p = Project{};
    p.SiteUrl = f[0];
    p.HexCounter = hex;
    p.SiteUrlIsPicture = data[0] & 2;
    p.SubstituteChar = static_cast<char>(data[1]);
    p.Counter = counter;
    ReadStopValueField(f[3], hex, p.UseStopValue, p.StopValue);
    CommitIncrementField(f[2]);
    Check(p.Increment != 0);
    p.Template = f[4];

    std::string digits = CounterText(p.Counter, hex);
    std::string before = digits;
    if (ApplyTemplate(digits)) {
        std::size_t positions = TemplatePositions(p.Template, p.SubstituteChar);
        Check(positions == 0 ? digits == before
                             : digits.size() == std::min(p.Template.size(), kMaxTemplateLength));
    } else {
        Check(digits == before);
    }

    TestReport report = BuildTestReport();
    Check(!report.text.empty());

    std::string url, baseUrl;
    ItemKind kind;
    int endReason = 0;
    for (int i = 0; i < 4 && TakeNextCounterUrl(url, baseUrl, kind, endReason); ++i) {
    }
    PlainSiteUrl();
    Check(!MakeTargetFolderName().empty());
    MakeDefaultReferer();
    if (!EnsureSubstituteChar()) Check(p.SiteUrl.find(p.SubstituteChar) != std::string::npos);
    return 0;
}
