#pragma once
// Links queued on the chance of a picture: an anchor to a name without extension
// (/image/12345?format=webp) may lead to a picture or to one more page. Such a link is fetched
// as a picture, and stored only when its reply says image/*; any other reply ends it quietly
// (no error, no page scan), since nobody asked for it. The marks live with the queue: they are
// kept across retrievals and go when the queue is cleared. Any thread; its own lock.

#include <string>

namespace kvx {

struct ReplyInfo;

// Notes fullUrl as such a link; true when it was not noted before.
bool ExpectPictureType(const std::string& fullUrl);
void ForgetPictureType(const std::string& fullUrl);
bool ExpectsPictureType(const std::string& fullUrl);
void ClearPictureTypeLinks();

// A redirect of such a link leads to another chance: its target (location resolved against
// base) is noted too.
void CarryPictureType(const std::string& fromFullUrl, const std::string& location,
                      const std::string& base);

// True when the job of fullUrl, a picture, is to end here: it was such a link and reply says no
// image/* type.
bool NotTheExpectedPicture(const std::string& fullUrl, const ReplyInfo& reply);

}  // namespace kvx
