#include "texts/numbered_format.h"

#include <utility>

namespace kvx {

NumberedFormat::NumberedFormat(std::string pattern) : pattern_(std::move(pattern)) {}

NumberedFormat& NumberedFormat::Arg(const std::string& text) {
    if (next_ == 1) working_ = pattern_;
    const std::string placeholder = "%{" + std::to_string(next_) + "}";
    std::string result;
    result.reserve(working_.size());
    size_t from = 0;
    // Inserted text is never scanned again, so an argument holding "%{2}" stays as it is.
    for (size_t at = working_.find(placeholder); at != std::string::npos;
         at = working_.find(placeholder, from)) {
        result.append(working_, from, at - from);
        result += text;
        from = at + placeholder.size();
    }
    result.append(working_, from, std::string::npos);
    working_ = std::move(result);
    ++next_;  // unsigned: wraps instead of overflowing after 2^32 arguments
    return *this;
}

std::string NumberedFormat::Text() {
    next_ = 1;
    return working_;
}

}  // namespace kvx
