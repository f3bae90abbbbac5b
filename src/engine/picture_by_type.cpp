// Links fetched on the chance of a picture, and what their replies make of them.
#include "engine/picture_by_type.h"

#include <mutex>
#include <unordered_set>

#include "diag/trace_log.h"
#include "http/reply.h"
#include "http/url.h"

namespace kvx {
namespace {

std::mutex g_mutex;  // guards g_links
std::unordered_set<std::string> g_links;

}  // namespace

bool ExpectPictureType(const std::string& fullUrl) {
    std::lock_guard guard(g_mutex);
    return g_links.insert(fullUrl).second;
}

void ForgetPictureType(const std::string& fullUrl) {
    std::lock_guard guard(g_mutex);
    g_links.erase(fullUrl);
}

bool ExpectsPictureType(const std::string& fullUrl) {
    std::lock_guard guard(g_mutex);
    return g_links.count(fullUrl) != 0;
}

void ClearPictureTypeLinks() {
    std::lock_guard guard(g_mutex);
    g_links.clear();
}

void CarryPictureType(const std::string& fromFullUrl, const std::string& location,
                      const std::string& base) {
    std::string target;
    if (ExpectsPictureType(fromFullUrl) && MakeFullUrl(target, location, base)) {
        ExpectPictureType(target);
    }
}

bool NotTheExpectedPicture(const std::string& fullUrl, const ReplyInfo& reply) {
    if (reply.imageType || !ExpectsPictureType(fullUrl)) return false;
    KVX_TRACE("NotTheExpectedPicture(): no image type, the link ends here");
    return true;
}

}  // namespace kvx
