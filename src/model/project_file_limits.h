#pragma once
// What a project file can hold so that it loads again: every text below its reader bound. The
// writer refuses anything longer instead of writing a file that would then be rejected, and the
// save names the field and its limit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/project_file.h"

namespace kvx {

struct TextTooLong {
    std::string field;  // as the user knows it: "User-Agent", "URL of queue item 3"
    size_t bytes = 0;
    size_t limit = 0;  // the most bytes a file keeps there
};

// The longest password whose protected form fits item 54's length byte.
inline constexpr size_t kMaxPasswordBytes = 158;

// The first text of the record that a file cannot hold.
std::optional<TextTooLong> RecordTextTooLong(const Project& p);

// The same over the whole contents: the record, then queue records, masks and resume paths.
std::optional<TextTooLong> FirstTextTooLong(const ProjectFileContents& c);

// "User-Agent is 128 bytes long; a project file holds at most 99 bytes there"; the message
// adds what to do.
std::string TextTooLongReason(const TextTooLong& text);
std::string TextTooLongMessage(const TextTooLong& text);

}  // namespace kvx
