#pragma once
// The retrieval queue and the exclusion masks. The lists are guarded by the global lock.

#include <cstdint>
#include <list>
#include <string>

namespace kvx {

enum class ItemKind : uint8_t { HtmlPage = 0, Picture = 1 };

struct QueueItem {
    ItemKind kind = ItemKind::HtmlPage;
    std::string url;
    std::string baseUrl;
    uint16_t retryCount = 0;
    uint32_t resumeSize = 0;
    std::string resumeFile;
};

struct ExclusionMask {
    std::string mask;
};

// Discards every item (QueueCount 0) and clears QueueOnHold.
void QueueClear();
// Discards every mask.
void MasksClear();

int32_t QueueCount();
bool QueueOnHold();
void SetQueueOnHold(bool on);

// The lists themselves, for the code that walks them under the global lock.
std::list<QueueItem>& QueueItems();
std::list<ExclusionMask>& MaskItems();

}  // namespace kvx
