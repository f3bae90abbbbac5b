#pragma once
// Exclusion masks: wildcard patterns over fully-qualified URLs that keep items out of the queue,
// or in inclusion mode admit only the pictures they match. The list is guarded by the global lock.

#include <functional>
#include <string>
#include <vector>

#include "model/item_kind.h"

namespace kvx {

// Longest mask the list keeps (the mask dialog's limit).
inline constexpr size_t kMaxMaskLength = 1023;

struct ExclusionMask {
    std::string mask;
};

// Appends a mask (never empty; cut to kMaxMaskLength); false for an empty one.
bool MasksAdd(const std::string& mask);
void MasksClear();
size_t MasksCount();
void MasksForEach(const std::function<void(const ExclusionMask&)>& visit);
// Removes the mask at position index (0 = first); false when there is none.
bool MasksRemoveAt(size_t index);
// Replaces the text of the mask at index in place (never empty; cut like MasksAdd).
bool MasksReplaceAt(size_t index, const std::string& mask);
std::vector<std::string> MasksTexts();

bool IsExcluded(const std::string& fullUrl, ItemKind kind);

// '*' stands for up to 1026 characters, each '?' for at most one; letters a-z match without
// regard to case; the mask covers the whole URL.
bool MatchMask(const std::string& url, const std::string& mask);

}  // namespace kvx
