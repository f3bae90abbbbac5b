#pragma once
// Fills "%{1}", "%{2}", ... placeholders, one argument after the other.

#include <cstdint>
#include <string>

namespace kvx {

class NumberedFormat {
public:
    explicit NumberedFormat(std::string pattern);
    NumberedFormat& Arg(const std::string& text);
    // The working text; the placeholder number goes back to 1.
    std::string Text();

private:
    std::string pattern_;
    std::string working_;
    uint32_t next_ = 1;
};

}  // namespace kvx
