#pragma once
// The 413 numbered interface texts. Every user reads a text at the moment of use, so a change
// of language reaches every later message.
//
// Any thread may read without a lock while the language changes: a reference that UiText gave
// out stays valid until ReleaseUiStringsAtExit.

#include <string>

namespace kvx {

inline constexpr int kUiStringCount = 413;

// The runtime text of slot i; an empty text for a slot outside 0..412.
const std::string& UiText(int slot);

// The built-in English text of slot i.
const std::string& BuiltinUiText(int slot);

// Makes text the runtime text of slot i (language files).
void ReplaceUiText(int slot, std::string text);

// Every slot back to its built-in text.
void ResetUiStrings();

// Frees the replaced texts as well; only when no other thread may hold one (exit, tests).
void ReleaseUiStringsAtExit();

}  // namespace kvx
