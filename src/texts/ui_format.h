#pragma once
// printf-style formatting of interface texts. The format strings come from the string table,
// which language files replace, so they are outside input: every conversion is checked against
// the argument it meets, and a mismatch prints the argument in its own form instead of reading
// the wrong type. Missing arguments print nothing.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kvx {

class FormatArg {
public:
    FormatArg(int v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(long v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(long long v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(double v) : kind_(Kind::Double), d_(v) {}
    FormatArg(char v) : kind_(Kind::Char), c_(v) {}
    FormatArg(const char* v) : kind_(Kind::String), s_(v ? v : "") {}
    FormatArg(const std::string& v) : kind_(Kind::String), s_(v) {}
    FormatArg(std::string_view v) : kind_(Kind::String), s_(v) {}

    enum class Kind { Signed, Unsigned, Double, Char, String };
    Kind kind() const { return kind_; }
    long long i() const { return i_; }
    unsigned long long u() const { return u_; }
    double d() const { return d_; }
    char c() const { return c_; }
    std::string_view s() const { return s_; }

private:
    Kind kind_;
    long long i_ = 0;
    unsigned long long u_ = 0;
    double d_ = 0;
    char c_ = 0;
    std::string_view s_;
};

// Formats fmt with args; the result is cut to maxLength bytes when given.
std::string FormatText(std::string_view fmt, std::initializer_list<FormatArg> args,
                       size_t maxLength = std::string::npos);

}  // namespace kvx
