#pragma once
// Outside text (status lines, reason phrases, Location values, URLs of links) made safe to show
// in a terminal, the window and the error log. Pure functions; any thread.

#include <string>
#include <string_view>

namespace kvx {

// The text with every control character (C0, DEL, C1) and every byte that is not part of valid
// UTF-8 written as a visible escape such as "\x1b", so that a server can neither steer a
// terminal nor fake lines. Valid UTF-8 outside the control ranges is kept as it is; the result
// is always valid UTF-8.
std::string DisplayText(std::string_view text);

// The text with the password of every "scheme://user:password@" replaced by asterisks. A text
// without "://" and without blanks is taken as one URL whose scheme was left out, as the URL
// model reads it.
std::string MaskUrlPassword(std::string_view url);

// The text with every CR LF turned into LF: the line ends of the Linux tools (terminal, grep,
// less, tail) for texts that the string table writes with CR LF.
std::string LinuxLineEnds(std::string_view text);

// DisplayText of MaskUrlPassword: what every status line and log entry shows of outside text.
std::string ShownText(std::string_view text);

}  // namespace kvx
