// The byte format of project files: items 1 to 62 decoded from bytes, with the rejection of a
// corrupt section A and the quiet end of a broken section B, and encoded from a record, its
// masks and walks over its queue and resume records.
#include "model/project_file_parts.h"

#include <new>
#include <optional>

#include "platform/secret.h"

namespace kvx {
namespace project_io {
namespace {

// Section B fields as a file without them implies. ExcludeShortPictures, MinPictureBytes and
// SendCookie get theirs too, so an older file loads the same whatever project was open.
void SetSectionBDefaults(Project& p) {
    p.SubstituteChar = '@';
    p.NoDuplicateUrls = false;
    p.NoRetryOn404 = false;
    p.NoRetryOn403 = false;
    p.Template.clear();
    p.ExcludeShortPictures = false;
    p.MinPictureBytes = 0;
    p.FollowRedirect301 = false;
    p.FollowRedirect302 = false;
    p.ParseContentType = false;
    p.AutoAppendExtension = false;
    p.AllowHtmlToPicture = false;
    p.AllowPictureToHtml = false;
    p.UseServerAuth = false;
    p.AuthLogin.clear();
    p.AuthPassword.clear();
    p.CancelOnAuthFailure = false;
    p.UseStopValue = false;
    p.StopValue = 0;
    p.SendCookie = false;
    p.Cookie.clear();
    p.OnlyMatchingMasks = false;
    p.RestoreDirectories = false;
}

// With sinks, the queue records go there instead of into c.queue.
bool DecodeSectionA(Decoder& d, ProjectFileContents& c, const RecordSinks* sinks) {
    Project& p = c.record;
    std::string_view header;
    if (!d.Bytes(kProjectFileHeader.size(), header) || header != kProjectFileHeader) return false;
    std::string ignored;
    uint8_t reserved;
    if (!(d.Str16(p.SiteUrl, kSiteUrlBound) && d.I32(p.Counter) && d.I32(p.Increment) &&
          d.I32(p.NumThreads) && d.I32(p.TimeoutMinutes) && d.U16(p.MaxRetries) &&
          d.I32(p.AutosaveMinutes) && d.Str16(p.TargetFolder, kTargetFolderBound) &&
          d.Bool(p.SiteUrlIsPicture) && d.Bool(p.HexCounter) && d.Bool(p.SendHost) &&
          d.Bool(p.SendConnection) && d.Bool(p.SendReferer) && d.Bool(p.AutoReferer) &&
          d.Bool(p.SendUserAgent) && d.Bool(p.SendAccept) && d.Bool(p.SendAcceptLanguage) &&
          d.Bool(p.SendAcceptEncoding) && d.I32(p.HttpVersion) &&
          d.Str8(p.ConnectionValue, kHeaderValueBound) && d.Str8(p.Referer, kHeaderValueBound) &&
          d.Str8(p.UserAgent, kHeaderValueBound) && d.Str8(p.Accept, kHeaderValueBound) &&
          d.Str8(p.AcceptLanguage, kHeaderValueBound) &&
          d.Str8(p.AcceptEncoding, kHeaderValueBound) && d.U8(reserved) && d.Str16(ignored, 1024) &&
          d.U8(reserved) && d.U8(reserved) && d.Bool(p.ParseContentLength) &&
          d.Bool(p.ParseLastModified))) {
        return false;
    }
    for (;;) {  // item 32, ended by an empty url
        QueueRecordView r;
        d.Ahead(kQueueRecordMaxBytes);  // the record's views stay valid together
        if (!d.Str16(r.url, kQueueUrlBound)) return false;
        if (r.url.empty()) break;
        bool picture;
        if (!d.Str16(r.baseUrl, kQueueUrlBound) || !d.Bool(picture) || !d.U16(r.retryCount)) {
            return false;
        }
        r.kind = picture ? ItemKind::Picture : ItemKind::HtmlPage;
        if (sinks) {
            if (!sinks->queue(r)) return false;
        } else {
            c.queue.push_back({std::string(r.url), std::string(r.baseUrl), r.kind, r.retryCount});
        }
    }
    for (;;) {  // item 33, ended by an empty text
        std::string mask;
        if (!d.Str16(mask, kMaskBound)) return false;
        if (mask.empty()) break;
        c.masks.push_back(std::move(mask));
    }
    if (!(d.U32(p.TotalPages) && d.U32(p.TotalPictures) && d.U32(p.TotalErrors) &&
          d.U32(p.TotalSeconds) && d.U32(p.TotalBytes))) {
        return false;
    }
    c.lastItem = 38;
    return true;
}

bool DecodePassword(Decoder& d, ProjectFileContents& c) {
    std::string stored;
    if (!d.Str8(stored, kProtectedPasswordBound)) return false;
    const bool present = !stored.empty();
    if (secret::IsProtected(stored)) {
        std::string plain = secret::Unprotect(stored);
        // Another user's value does not open here: better no password than the cipher text.
        c.record.AuthPassword = plain == stored ? std::string() : std::move(plain);
    } else {
        if (stored.size() >= kPlainPasswordBound) return false;
        c.record.AuthPassword = std::move(stored);
    }
    c.passwordStored = present;
    return true;
}

// Reads section B as far as it goes; lastItem tells how far.
void DecodeSectionB(Decoder& d, ProjectFileContents& c, const RecordSinks* sinks) {
    Project& p = c.record;
    auto step = [&](int item, bool ok) {
        if (ok) c.lastItem = item;
        return ok;
    };
    uint8_t substitute;
    if (!step(39, d.U8(substitute))) return;
    p.SubstituteChar = static_cast<char>(substitute);
    if (!(step(40, d.Bool(p.NoDuplicateUrls)) && step(41, d.Bool(p.NoRetryOn404)) &&
          step(42, d.Bool(p.NoRetryOn403)) && step(43, d.Str16(p.Template, kTemplateBound)) &&
          step(44, d.Bool(p.ExcludeShortPictures)) && step(45, d.I32(p.MinPictureBytes)) &&
          step(46, d.Bool(p.FollowRedirect301)) && step(47, d.Bool(p.FollowRedirect302)) &&
          step(48, d.Bool(p.ParseContentType)) && step(49, d.Bool(p.AutoAppendExtension)) &&
          step(50, d.Bool(p.AllowHtmlToPicture)) && step(51, d.Bool(p.AllowPictureToHtml)) &&
          step(52, d.Bool(p.UseServerAuth)) && step(53, d.Str8(p.AuthLogin, kAuthLoginBound)) &&
          step(54, DecodePassword(d, c)) && step(55, d.Bool(p.CancelOnAuthFailure)) &&
          step(56, d.Bool(p.UseStopValue)))) {
        return;
    }
    if (p.UseStopValue && !d.I32(p.StopValue)) return;
    if (!(step(57, true) && step(58, d.Bool(p.SendCookie)) &&
          step(59, d.Str8(p.Cookie, kCookieBound)) && step(60, d.Bool(p.OnlyMatchingMasks)))) {
        return;
    }
    size_t resumeIndex = 0;
    for (;;) {  // item 61, ended by a u8 0
        uint8_t marker;
        if (!d.U8(marker)) return;
        if (marker == 0) break;
        ProjectFileResumeRecord r;
        if (!d.Str16(r.resumeFile, kResumeFileBound) || !d.U32(r.resumeSize)) return;
        if (!sinks) {
            c.resume.push_back(std::move(r));
        } else if (!r.resumeFile.empty()) {
            sinks->resume(resumeIndex, std::move(r));
        }
        ++resumeIndex;
    }
    c.lastItem = 61;
    step(62, d.Bool(p.RestoreDirectories));
}

}  // namespace

// The protected form of the password; empty, with *leftOut set, when no key can be had.
std::string SealPassword(const std::string& plain, bool* leftOut) {
    if (leftOut) *leftOut = false;
    if (plain.empty()) return {};
    if (std::optional<std::string> sealed = secret::Protect(plain)) return std::move(*sealed);
    if (leftOut) *leftOut = true;
    return {};
}

// Items 1 to 62. resume is null for a file written while retrieving (no resume records).
bool Encode(Encoder& e, std::string& bytes, const Project& p, const std::string& password,
            const std::vector<std::string>& masks, const RecordWalk& queue,
            const RecordWalk* resume) {
    bytes.append(kProjectFileHeader);
    e.Str16(p.SiteUrl, kSiteUrlBound);
    e.I32(p.Counter);
    e.I32(p.Increment);
    e.I32(p.NumThreads);
    e.I32(p.TimeoutMinutes);
    e.U16(p.MaxRetries);
    e.I32(p.AutosaveMinutes);
    e.Str16(p.TargetFolder, kTargetFolderBound);
    for (bool b : {p.SiteUrlIsPicture, p.HexCounter, p.SendHost, p.SendConnection, p.SendReferer,
                   p.AutoReferer, p.SendUserAgent, p.SendAccept, p.SendAcceptLanguage,
                   p.SendAcceptEncoding}) {
        e.Bool(b);
    }
    e.I32(p.HttpVersion);
    for (const std::string* text : {&p.ConnectionValue, &p.Referer, &p.UserAgent, &p.Accept,
                                    &p.AcceptLanguage, &p.AcceptEncoding}) {
        e.Str8(*text, kHeaderValueBound);
    }
    e.U8(0);   // item 27
    e.U16(0);  // item 28, an empty text
    e.U8(0);   // item 29
    e.U8(0);
    e.Bool(p.ParseContentLength);
    e.Bool(p.ParseLastModified);
    queue([&](const QueueItemView& r) {
        if (r.url.empty()) return;  // an empty url would end the list early
        e.Str16(r.url, kQueueUrlBound);
        e.Str16(r.baseUrl, kQueueUrlBound);
        e.Bool(r.kind == ItemKind::Picture);
        e.U16(r.retryCount);
        e.Piece();
    });
    e.U16(0);
    for (const std::string& mask : masks) {
        if (!mask.empty()) e.Str16(mask, kMaskBound);
    }
    e.U16(0);
    e.U32(ReadStat(p.TotalPages));
    e.U32(ReadStat(p.TotalPictures));
    e.U32(ReadStat(p.TotalErrors));
    e.U32(ReadStat(p.TotalSeconds));
    e.U32(ReadStat(p.TotalBytes));
    // Section B.
    e.U8(static_cast<uint8_t>(p.SubstituteChar));
    e.Bool(p.NoDuplicateUrls);
    e.Bool(p.NoRetryOn404);
    e.Bool(p.NoRetryOn403);
    e.Str16(p.Template, kTemplateBound);
    e.Bool(p.ExcludeShortPictures);
    e.I32(p.MinPictureBytes);
    for (bool b :
         {p.FollowRedirect301, p.FollowRedirect302, p.ParseContentType, p.AutoAppendExtension,
          p.AllowHtmlToPicture, p.AllowPictureToHtml, p.UseServerAuth}) {
        e.Bool(b);
    }
    e.Str8(p.AuthLogin, kAuthLoginBound);
    e.Str8(password, kProtectedPasswordBound);
    e.Bool(p.CancelOnAuthFailure);
    e.Bool(p.UseStopValue);
    if (p.UseStopValue) e.I32(p.StopValue);
    e.Bool(p.SendCookie);
    e.Str8(p.Cookie, kCookieBound);
    e.Bool(p.OnlyMatchingMasks);
    if (resume) {
        (*resume)([&](const QueueItemView& r) {
            e.U8(1);
            e.Str16(r.resumeFile, kResumeFileBound);
            e.U32(r.resumeSize);
            e.Piece();
        });
    }
    e.U8(0);
    e.Bool(p.RestoreDirectories);
    return e.Finish();
}

bool Decode(Decoder& d, ProjectFileContents& out, const RecordSinks* sinks) {
    try {
        ProjectFileContents c;
        SetSectionBDefaults(c.record);
        if (!DecodeSectionA(d, c, sinks)) return false;
        DecodeSectionB(d, c, sinks);
        out = std::move(c);
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // no memory for the file's lists: rejected like a short file
    }
}

}  // namespace project_io

using namespace project_io;

bool EncodeProjectFile(const ProjectFileContents& c, std::string& bytes, bool* passwordLeftOut) {
    const std::string password = SealPassword(c.record.AuthPassword, passwordLeftOut);
    bytes.clear();
    Encoder e(bytes);
    const RecordWalk queue = [&](const std::function<void(const QueueItemView&)>& visit) {
        for (const ProjectFileQueueRecord& r : c.queue) {
            visit({r.kind, r.url, r.baseUrl, r.retryCount, 0, {}});
        }
    };
    const RecordWalk resume = [&](const std::function<void(const QueueItemView&)>& visit) {
        for (const ProjectFileResumeRecord& r : c.resume) {
            visit({ItemKind::HtmlPage, {}, {}, 0, r.resumeSize, r.resumeFile});
        }
    };
    return Encode(e, bytes, c.record, password, c.masks, queue, &resume);
}

bool DecodeProjectFile(std::string_view bytes, ProjectFileContents& out) {
    Decoder d(bytes);
    return Decode(d, out, nullptr);
}

}  // namespace kvx
