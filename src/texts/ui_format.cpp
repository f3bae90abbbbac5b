/*
 * Expands a printf-like format by parsing each conversion itself and rebuilding a checked one that
 * fits the argument's stored kind. FormatText walks the format once, copies plain text through and
 * takes the arguments strictly in order. Numbers mostly go through Append and snprintf, while
 * strings and single characters go through AppendString, which pads by hand. The format text
 * itself never reaches snprintf, so a translated text cannot make it read a wrong type.
 */
#include "texts/ui_format.h"

#include <cstdio>
#include <vector>

namespace kvx {
namespace {

// Widths and precisions beyond this are no use in a message and would let a hostile format ask
// for huge outputs.
constexpr int kMaxField = 512;

// The conversion must already match T, length modifier included; the callers in FormatText see to
// that by choosing both from the argument's kind.
template <typename T>
void Append(std::string& out, const std::string& conversion, T value) {
    // 1088 bytes hold the longest case: a double near 1e308 under "%.512f" needs a sign, 309
    // digits, the point and 512 decimals, 823 in all.
    char buffer[kMaxField * 2 + 64];
    int n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
    // snprintf returns the length the full output would have, so a longer result is clipped to
    // what the buffer holds; an error returns a negative number and adds nothing.
    if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

// A negative precision means no limit. Width and precision count bytes, and padding is done with
// spaces even when the format has the '0' flag.
void AppendString(std::string& out, std::string_view text, int width, int precision,
                  bool leftAlign) {
    if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text = text.substr(0, precision);
    size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
    if (!leftAlign) out.append(pad, ' ');
    out.append(text);
    if (leftAlign) out.append(pad, ' ');
}

}  // namespace

std::string FormatText(std::string_view fmt, std::initializer_list<FormatArg> args,
                       size_t maxLength) {
    std::string out;
    const FormatArg* next = args.begin();
    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // The position of the '%' is kept so that an unfinished or unknown conversion can be
        // copied out unchanged.
        size_t start = i++;
        std::string flags;
        while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos)
            flags += fmt[i++];
        int width = -1, precision = -1;
        // Consumes every digit but stops growing the value once it reaches kMaxField, so it cannot
        // overflow: "9999" goes 9, 99, 999 and is then clamped to 512. A '.' without digits gives
        // precision 0, as in printf.
        auto number = [&](int& into) {
            into = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                if (into < kMaxField) into = into * 10 + (fmt[i] - '0');
                ++i;
            }
            if (into > kMaxField) into = kMaxField;
        };
        if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') number(width);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            number(precision);
        }
        // Length modifiers are dropped because the argument's kind, not the format, decides the
        // size passed on; "ll" is added back for integers below.
        while (i < fmt.size() && std::string_view("hlLqjzt").find(fmt[i]) != std::string_view::npos)
            ++i;
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i++];
        if (conv == '%') {
            out += '%';
            continue;
        }
        // This also catches "%n", "%p" and "%*d": they come out as written and use up no argument.
        if (std::string_view("diuxXocsfFeEgG").find(conv) == std::string_view::npos) {
            out.append(fmt.substr(start, i - start));  // not a conversion: kept as written
            continue;
        }
        if (next == args.end()) continue;
        // The argument is used up even when its kind does not fit the letter, so later conversions
        // still meet their own arguments.
        const FormatArg& arg = *next++;
        // '#' is undefined for the decimal conversions.
        if (std::string_view("diuc").find(conv) != std::string_view::npos) {
            std::erase(flags, '#');
        }
        // Built only from the parsed parts, with the letter left for the branches below:
        // "%-08.3ld" becomes "%-08.3" here and "%-08.3lld" for a signed argument.
        std::string conversion = "%" + flags;
        if (width >= 0) conversion += std::to_string(width);
        if (precision >= 0) {
            conversion += '.';
            conversion += std::to_string(precision);
        }
        bool left = flags.find('-') != std::string::npos;

        bool wantsInteger = std::string_view("diuxXo").find(conv) != std::string_view::npos;
        bool wantsDouble = std::string_view("fFeEgG").find(conv) != std::string_view::npos;
        if (conv == 's' || (conv == 'c' && arg.kind() != FormatArg::Kind::Char &&
                            arg.kind() != FormatArg::Kind::Signed)) {
            switch (arg.kind()) {
                // Precision shortens strings only; a number under "%.1s" keeps all its digits.
                case FormatArg::Kind::String: AppendString(out, arg.s(), width, precision, left); break;
                case FormatArg::Kind::Char: AppendString(out, std::string(1, arg.c()), width, -1, left); break;
                case FormatArg::Kind::Signed: AppendString(out, std::to_string(arg.i()), width, -1, left); break;
                case FormatArg::Kind::Unsigned: AppendString(out, std::to_string(arg.u()), width, -1, left); break;
                case FormatArg::Kind::Double: AppendString(out, std::to_string(arg.d()), width, -1, left); break;
            }
        } else if (conv == 'c') {
            char ch = arg.kind() == FormatArg::Kind::Char ? arg.c() : static_cast<char>(arg.i());
            AppendString(out, std::string(1, ch), width, -1, left);
        } else if (wantsInteger) {
            switch (arg.kind()) {
                case FormatArg::Kind::Signed:
                    // Signed values were widened to long long, so -1 under "%x" prints sixteen
                    // f's, not eight.
                    if (conv == 'd' || conv == 'i') Append(out, conversion + "lld", arg.i());
                    else Append(out, conversion + "ll" + conv, static_cast<unsigned long long>(arg.i()));
                    break;
                case FormatArg::Kind::Unsigned:
                    if (conv == 'd' || conv == 'i') Append(out, conversion + "lld", static_cast<long long>(arg.u()));
                    else Append(out, conversion + "ll" + conv, arg.u());
                    break;
                case FormatArg::Kind::Char: Append(out, conversion + "lld", static_cast<long long>(arg.c())); break;
                // A double under an integer letter keeps its fraction: 2.5 under "%d" prints
                // 2.500000.
                case FormatArg::Kind::Double: Append(out, conversion + "f", arg.d()); break;
                case FormatArg::Kind::String: AppendString(out, arg.s(), width, -1, left); break;
            }
        } else if (wantsDouble) {
            double v = arg.kind() == FormatArg::Kind::Double     ? arg.d()
                       : arg.kind() == FormatArg::Kind::Signed   ? static_cast<double>(arg.i())
                       : arg.kind() == FormatArg::Kind::Unsigned ? static_cast<double>(arg.u())
                                                                 : 0.0;
            if (arg.kind() == FormatArg::Kind::String) {
                AppendString(out, arg.s(), width, -1, left);
            } else {
                Append(out, conversion + conv, v);
            }
        }
    }
    if (maxLength != std::string::npos && out.size() > maxLength) out.resize(maxLength);
    return out;
}

}  // namespace kvx
