// One reply line through the status classification, the header field parser and the date,
// Retry-After, Content-Disposition and Content-Range readers, as the job feeds them; then the
// body framing of the reply that line makes, against a range asked for. A 206 that is taken
// always continues the file at the offset asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/reply_framing.h"
#include "http/auth.h"
#include "http/reply.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "platform/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    // A new project's and the default preferences' switches.
    const kvx::ReplySwitches switches =
        kvx::ReplySwitchesOf(kvx::Project{}, kvx::UserPreferences{});
    kvx::GetReplyType(line, size % 2 ? "user" : "", switches);
    kvx::AuthState server;
    kvx::ReplyInfo info;
    kvx::ParseReplyField(line, &server, info, switches);
    kvx::CalendarTime time;
    kvx::ParseHttpDate(line, time);
    int32_t kind = 2;
    std::string extension;
    kvx::ClassifyContentType(line, kind, extension, switches.modernPictureTypes);
    kvx::ParseRetryAfter(line, 784111777);
    kvx::DispositionFileName(line);
    kvx::ReplyStatusCode(line);

    std::optional<kvx::ByteRange> range = kvx::ParseByteRange(line);
    if (range && range->first >= 0 && (range->last < range->first ||
                                        (range->total >= 0 && range->last >= range->total))) {
        abort();
    }
    info.contentRange = line;
    const uint32_t asked = static_cast<uint32_t>(size * 977u);
    kvx::BodyFraming framing = kvx::FrameBody(206, info, asked);
    if (!framing.broken && (!framing.resumes || asked == 0)) abort();
    if (framing.lengthKnown && framing.expected <= static_cast<int32_t>(asked)) abort();
    kvx::RangeProvesFileWhole(info, asked);
    return 0;
}
