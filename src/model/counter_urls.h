#pragma once
// The counter URL series of the current project: how the counter, increment and stop value are
// written and read, the template that pads the counter, the next URL of the series, the check
// that the site URL holds the substitute character, names derived from the site URL and the
// Test report.
//
// Threads: NextCounterUrl, TakeNextCounterUrl and AdvanceCounter run on the dispatcher's thread
// and take the global lock themselves (it is re-entrant, so a caller that holds it may call
// them). The operations that show a box (EnsureSubstituteChar, CommitIncrementField,
// ShowTestReport) belong to the user-interface thread and never hold the lock across the box.
// Everything else is pure or reads the project under the lock for a moment.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/queue.h"
#include "platform/dialogs.h"

namespace kvx {

// The template field holds up to this many characters; characters beyond it (only a caller
// that bypasses the field can put them there) are not part of the template.
inline constexpr std::size_t kMaxTemplateLength = 259;

// The counter, stop-value and increment fields are read with up to this many characters.
inline constexpr std::size_t kMaxNumberFieldLength = 199;

// ---- Number rules: field text -> value ----

// The counter field. Decimal: optional blanks and sign, then digits; no digits gives 0; values
// from -2147483648 to 4294967295 are taken (those above 2147483647 as their 32-bit pattern, so
// that the unsigned text the field shows reads back to the same counter), values beyond are
// clamped to those limits. Hexadecimal: read like a "%x" scan (blanks, sign, optional "0x"),
// the value kept modulo 2^32; a text without hexadecimal digits leaves `previous`.
int32_t ReadCounterField(std::string_view text, bool hex, int32_t previous);

// The stop-value field: useStopValue is whether the text is non-empty; stopValue is read like
// the counter (in hexadecimal a text without digits leaves it).
void ReadStopValueField(std::string_view text, bool hex, bool& useStopValue, int32_t& stopValue);

// The increment field, without the zero check: an empty text counts as 1 before it is read.
// Decimal: a signed 32-bit reading, clamped. Hexadecimal: a leading '-' negates the reading of
// the rest; a text without digits leaves the value. May give 0.
int32_t ReadIncrementField(std::string_view text, bool hex, int32_t previous);

// Reads the increment field into CurrentProject.Increment under the current HexCounter. A zero
// result shows the zero-increment warning and sets 1; the result is then false, and the caller
// writes "1" into its field.
bool CommitIncrementField(std::string_view text);

// ---- Values -> field text ----

// The counter as the field shows it and as it goes into URLs: "%u", or "%x" in hexadecimal.
std::string CounterText(int32_t counter, bool hex);
// "%d", or in hexadecimal "%x" with a '-' before the magnitude of a negative value.
std::string IncrementFieldText(int32_t increment, bool hex);
// Empty when no stop value is used, else like CounterText.
std::string StopValueFieldText(bool useStopValue, int32_t stopValue, bool hex);

// counter + increment, wrapping modulo 2^32.
int32_t AddIncrement(int32_t counter, int32_t increment);

// ---- The series ----

// Fits a counter text into a template: every substituteChar of the template is one position,
// filled from the right with the digits and then with '0'. An empty template, or one without
// positions, leaves the digits; more digits than positions gives false (digits untouched).
bool ApplyTemplate(std::string& digits, std::string_view templateText, char substituteChar);
// The same with the current project's Template and SubstituteChar.
bool ApplyTemplate(std::string& digits);

// The number of positions in a template (within its first kMaxTemplateLength characters).
std::size_t TemplatePositions(std::string_view templateText, char substituteChar);

// The URL for the current Counter, without changing it. On failure (the stop value reached,
// the counter too wide for the template) it gives false and endReason the interface text slot
// of the message the retrieval ends with.
bool NextCounterUrl(std::string& url, std::string& baseUrl, ItemKind& kind, int& endReason);

// Counter += Increment (wrapping) under the global lock, then ShowCounter.
void AdvanceCounter();

// NextCounterUrl and, when it gives a URL, AdvanceCounter, in one hold of the global lock: what
// the dispatcher does for each counter job.
bool TakeNextCounterUrl(std::string& url, std::string& baseUrl, ItemKind& kind, int& endReason);

// At Start: true when SiteUrl is empty or holds SubstituteChar. Otherwise warns, replaces the
// last decimal digit of SiteUrl by SubstituteChar (or appends it when there is no digit) and
// gives false after refreshing the main window, which then shows the new SiteUrl; the Start
// does not go on.
bool EnsureSubstituteChar();

// ---- Names derived from the site URL ----

// SiteUrl with every SubstituteChar replaced by '_', in its fully-qualified form.
std::string PlainSiteUrl();
// A relative folder name: the site's host, else its path, else the last part of TargetFolder;
// made safe for a file name; "Untitled" when nothing usable remains.
std::string MakeTargetFolderName();
// "index.html" next to the site URL.
std::string MakeDefaultReferer();

// ---- The Test report ----

struct TestReport {
    std::string text;                     // lines end in "\r\n"
    BoxIcon icon = BoxIcon::Information;  // Error, Warning or Information
};

// The report for the current project. The project is not changed.
TestReport BuildTestReport();

// Builds the report and shows it in a box with its icon.
void ShowTestReport();

}  // namespace kvx
