#pragma once
// The 413 numbered interface texts. Every user reads a text at the moment of use, so a change
// of language reaches every later message.
//
// Any thread may read without a lock while the language changes: a reference that UiText gave
// out stays valid until ReleaseUiStringsAtExit. ReplaceUiText and ResetUiStrings are called
// from the user-interface thread (they are safe from any thread, but a language is applied as a
// whole by one thread).

#include <atomic>
#include <string>
#include <string_view>

namespace kvx {

inline constexpr int kUiStringCount = 413;

// The one slot that is a list of NUL-separated texts: the project file dialogs' filter.
inline constexpr int kFileFilterSlot = 162;

// The runtime text of slot i; an empty text for a slot outside 0..412.
const std::string& UiText(int slot);

// The built-in English text of slot i.
const std::string& BuiltinUiText(int slot);

// The same built-in text as a view into the constant table (usable during static start-up).
std::string_view BuiltinUiTextView(int slot);

// Makes text the runtime text of slot i (language files). Ignored for a slot outside 0..412.
void ReplaceUiText(int slot, std::string text);

// Every slot back to its built-in text. Loaded texts stay alive (other threads may hold them).
void ResetUiStrings();

// Frees the replaced texts as well; only when no other thread may hold one (exit, tests).
void ReleaseUiStringsAtExit();

// Set when a language has been applied; the main window re-labels itself and clears it.
extern std::atomic<bool> UiTextsChanged;

}  // namespace kvx
