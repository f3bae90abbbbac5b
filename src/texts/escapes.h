#pragma once
// The backslash escapes of language-file texts, read and written.

#include <string>
#include <string_view>

namespace kvx {

// Turns a written value into the text it stands for: \r \n \t \" give CR, LF, tab and a quote;
// \0 and the two characters after it give a NUL; a backslash before any other character gives a
// backslash and drops that character; a backslash at the end gives a backslash, and a \0 with
// fewer than two characters after it gives a NUL (the text ends there in both cases).
// "Character" means a whole UTF-8 sequence, so valid UTF-8 in gives valid UTF-8 out.
// A text with a NUL in it is a NUL-separated list, and the end of the value supplies its final
// NUL: "a\000b\000" gives a, NUL, b, NUL, NUL.
std::string UnescapeLanguageText(std::string_view written);

// The value to write for text so that reading it back (INI rules, then UnescapeLanguageText)
// gives text again: the escapes above, and the whole value in double quotes when the INI reader
// would otherwise trim its ends or drop a pair of enclosing single quotes. Exact for every text
// without NULs, and for NUL lists that end in two NULs (the form the reader gives).
std::string EscapeLanguageText(std::string_view text);

}  // namespace kvx
