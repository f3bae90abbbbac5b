// Any bytes must parse without a fault, and what the writer makes of the result must read back
// to the same keys and values, without a warning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

using namespace kvx::registry;

// The input is parsed, formatted and parsed again, and the two parsed hives are compared field by
// field. Two values are equal when their types agree and the one member that the type uses agrees:
// the number for a Dword, the text for the others.
bool SameValue(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    return a.type == ValueType::Dword ? a.dword == b.dword : a.text == b.text;
}

// Order counts: keys and values are compared by position. The sizes are compared before each loop,
// which keeps the indexes into b valid.
bool SameHive(const HiveText& a, const HiveText& b) {
    if (a.keys.size() != b.keys.size()) return false;
    for (size_t k = 0; k < a.keys.size(); ++k) {
        const Key& x = a.keys[k];
        const Key& y = b.keys[k];
        if (x.path != y.path || x.values.size() != y.values.size() ||
            x.otherValues.size() != y.otherValues.size()) {
            return false;
        }
        for (size_t v = 0; v < x.values.size(); ++v) {
            if (x.values[v].name != y.values[v].name ||
                !SameValue(x.values[v].value, y.values[v].value)) {
                return false;
            }
        }
        for (size_t v = 0; v < x.otherValues.size(); ++v) {
            const OtherValue& p = x.otherValues[v];
            const OtherValue& q = y.otherValues[v];
            if (p.name != q.name || p.type != q.type || p.data != q.data) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> warnings;
    HiveText first = ParseHiveText(input, &warnings);
    std::string text = FormatHiveText(first);
    std::vector<std::string> again;
    HiveText second = ParseHiveText(text, &again);
    // Warnings from the first parse are ignored, because arbitrary input may earn them; the
    // writer's own text must give none.
    if (!SameHive(first, second) || !again.empty()) std::abort();
    return 0;
}
