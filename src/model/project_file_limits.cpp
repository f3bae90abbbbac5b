// The longest text each project file field can hold and still load again.
#include "model/project_file_limits.h"

namespace kvx {
namespace {

std::optional<TextTooLong> Check(std::string_view field, const std::string& text, size_t bound) {
    if (text.size() < bound) return std::nullopt;
    return TextTooLong{std::string(field), text.size(), bound - 1};
}

}  // namespace

std::optional<TextTooLong> RecordTextTooLong(const Project& p) {
    const struct {
        std::string_view field;
        const std::string& text;
        size_t bound;
    } texts[] = {
        {"Site URL", p.SiteUrl, kSiteUrlBound},
        {"Target folder", p.TargetFolder, kTargetFolderBound},
        {"Connection", p.ConnectionValue, kHeaderValueBound},
        {"Referer", p.Referer, kHeaderValueBound},
        {"User-Agent", p.UserAgent, kHeaderValueBound},
        {"Accept", p.Accept, kHeaderValueBound},
        {"Accept-Language", p.AcceptLanguage, kHeaderValueBound},
        {"Accept-Encoding", p.AcceptEncoding, kHeaderValueBound},
        {"Template", p.Template, kTemplateBound},
        {"Login", p.AuthLogin, kAuthLoginBound},
        {"Password", p.AuthPassword, kMaxPasswordBytes + 1},
        {"Cookie", p.Cookie, kCookieBound},
    };
    for (const auto& t : texts) {
        if (auto tooLong = Check(t.field, t.text, t.bound)) return tooLong;
    }
    return std::nullopt;
}

std::optional<TextTooLong> FirstTextTooLong(const ProjectFileContents& c) {
    if (auto tooLong = RecordTextTooLong(c.record)) return tooLong;
    // The names are built only for a text that is too long: the queue may hold millions.
    for (size_t i = 0; i < c.queue.size(); ++i) {
        const ProjectFileQueueRecord& r = c.queue[i];
        if (r.url.size() >= kQueueUrlBound) {
            return Check("URL of queue item " + std::to_string(i + 1), r.url, kQueueUrlBound);
        }
        if (r.baseUrl.size() >= kQueueUrlBound) {
            return Check("Base URL of queue item " + std::to_string(i + 1), r.baseUrl,
                         kQueueUrlBound);
        }
    }
    for (size_t i = 0; i < c.masks.size(); ++i) {
        if (c.masks[i].size() >= kMaskBound) {
            return Check("Mask " + std::to_string(i + 1), c.masks[i], kMaskBound);
        }
    }
    for (size_t i = 0; i < c.resume.size(); ++i) {
        if (c.resume[i].resumeFile.size() >= kResumeFileBound) {
            return Check("Partial file of queue item " + std::to_string(i + 1),
                         c.resume[i].resumeFile, kResumeFileBound);
        }
    }
    return std::nullopt;
}

std::string TextTooLongReason(const TextTooLong& text) {
    return text.field + " is " + std::to_string(text.bytes) +
           " bytes long; a project file holds at most " + std::to_string(text.limit) +
           " bytes there";
}

std::string TextTooLongMessage(const TextTooLong& text) {
    return TextTooLongReason(text) + ".\r\nShorten it and save again.";
}

}  // namespace kvx
