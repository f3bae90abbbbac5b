#include "model/masks.h"

#include <iterator>
#include <list>
#include <vector>

#include "platform/ascii.h"
#include "platform/sync.h"
#include "model/project.h"

namespace kvx {
namespace {

std::list<ExclusionMask> g_masks;

// A '*' lets up to this many characters pass before the next literal.
constexpr size_t kStarAllowance = 1026;

// Texts are compared as C strings: nothing after an embedded NUL takes part.
std::string_view UpToNul(const std::string& text) {
    size_t nul = text.find('\0');
    return std::string_view(text).substr(0, nul);
}

struct Literal {
    char c;      // '\0' stands for the end of the URL
    size_t gap;  // characters allowed between the previous literal and this one
};

std::vector<Literal> CompileMask(std::string_view mask) {
    std::vector<Literal> literals;
    size_t allowance = 0;
    for (char c : mask) {
        if (c == '?') {
            ++allowance;
        } else if (c == '*') {
            allowance = kStarAllowance;
        } else {
            literals.push_back({UpperAscii(c), allowance});
            allowance = 0;
        }
    }
    literals.push_back({'\0', allowance});
    return literals;
}

}  // namespace

bool MatchMask(const std::string& urlText, const std::string& maskText) {
    std::string_view url = UpToNul(urlText);
    std::string_view mask = UpToNul(maskText);
    if (url.size() < mask.size()) return false;

    // Whether some placement of the literals fits, decided literal by literal over the URL
    // positions instead of by backtracking: O(literals x URL length) in the worst case, so a
    // hostile mask cannot hold the global lock for long. URLs of any length are matched whole.
    const size_t n = url.size();
    std::vector<Literal> literals = CompileMask(mask);
    // reach[q + 1]: the previous literal can stand on position q (q = -1 before the first).
    std::vector<uint8_t> reach(n + 2, 0), next(n + 2, 0);
    std::vector<uint32_t> prefix(n + 3, 0);
    reach[0] = 1;
    for (const Literal& lit : literals) {
        for (size_t i = 0; i < n + 2; ++i) prefix[i + 1] = prefix[i] + reach[i];
        bool any = false;
        for (size_t p = 0; p <= n; ++p) {
            char here = p < n ? UpperAscii(url[p]) : '\0';
            next[p + 1] = 0;
            if (here != lit.c) continue;
            // Previous position q with p - gap - 1 <= q <= p - 1, i.e. index q + 1 in
            // [p - gap, p] of reach.
            size_t lo = p >= lit.gap ? p - lit.gap : 0;
            if (prefix[p + 1] - prefix[lo] > 0) {
                next[p + 1] = 1;
                any = true;
            }
        }
        next[0] = 0;
        if (!any) return false;
        reach.swap(next);
    }
    return reach[n + 1] != 0;
}

bool MasksAdd(const std::string& mask) {
    if (mask.empty()) return false;
    GlobalLockGuard lock(GlobalLock());
    g_masks.push_back({mask.substr(0, kMaxMaskLength)});
    return true;
}

void MasksClear() {
    GlobalLockGuard lock(GlobalLock());
    g_masks.clear();
}

size_t MasksCount() {
    GlobalLockGuard lock(GlobalLock());
    return g_masks.size();
}

void MasksForEach(const std::function<void(const ExclusionMask&)>& visit) {
    GlobalLockGuard lock(GlobalLock());
    for (const auto& m : g_masks) visit(m);
}

bool MasksRemoveAt(size_t index) {
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_masks.size()) return false;
    g_masks.erase(std::next(g_masks.begin(), static_cast<std::ptrdiff_t>(index)));
    return true;
}

bool MasksReplaceAt(size_t index, const std::string& mask) {
    if (mask.empty()) return false;
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_masks.size()) return false;
    std::next(g_masks.begin(), static_cast<std::ptrdiff_t>(index))->mask =
        mask.substr(0, kMaxMaskLength);
    return true;
}

std::vector<std::string> MasksTexts() {
    GlobalLockGuard lock(GlobalLock());
    std::vector<std::string> texts;
    texts.reserve(g_masks.size());
    for (const auto& m : g_masks) texts.push_back(m.mask);
    return texts;
}

bool IsExcluded(const std::string& fullUrl, ItemKind kind) {
    GlobalLockGuard lock(GlobalLock());
    bool matched = false;
    for (const auto& m : g_masks) {
        if (MatchMask(fullUrl, m.mask)) {
            matched = true;
            break;
        }
    }
    if (CurrentProject.OnlyMatchingMasks) return kind == ItemKind::Picture && !matched;
    return matched;
}

}  // namespace kvx
