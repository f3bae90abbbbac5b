// Whatever the writer takes, the reader gives back the same: contents built from the input
// (texts of any bytes and lengths, around every field's limit) either fail to encode or decode
// to equal contents. The input is split at NUL bytes into texts; a text "\x01" + u16 length +
// pattern stands for the pattern repeated to that length, so the limits are in reach. The key
// of the protected password lives in a private temporary folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/project.h"
#include "model/project_file.h"
#include "model/project_file_limits.h"
#include "private_config_dir.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

std::string Expand(const std::string& piece) {
    if (piece.size() < 3 || piece[0] != '\x01') return piece;
    const size_t length = static_cast<unsigned char>(piece[1]) |
                          (static_cast<size_t>(static_cast<unsigned char>(piece[2])) << 8);
    const std::string_view pattern =
        piece.size() > 3 ? std::string_view(piece).substr(3) : std::string_view("a");
    std::string text(length, 'a');
    for (size_t i = 0; i < length; ++i) text[i] = pattern[i % pattern.size()];
    return text;
}

std::string* RecordText(kvx::Project& p, size_t i) {
    std::string* texts[] = {&p.SiteUrl,   &p.TargetFolder, &p.ConnectionValue, &p.Referer,
                            &p.UserAgent, &p.Accept,       &p.AcceptLanguage,  &p.AcceptEncoding,
                            &p.Template,  &p.AuthLogin,    &p.AuthPassword,    &p.Cookie};
    return i < std::size(texts) ? texts[i] : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kvx::fuzz::PrivateConfigDir("save");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    for (size_t start = 0;;) {
        const size_t nul = input.find('\0', start);
        pieces.push_back(Expand(input.substr(start, nul - start)));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }

    kvx::ProjectFileContents c;
    kvx::Project& p = c.record;
    size_t next = 0;
    for (size_t i = 0; std::string* text = RecordText(p, i); ++i) {
        if (next < pieces.size()) *text = pieces[next++];
    }
    // Numbers and switches from the input's size, so they vary too.
    p.Counter = static_cast<int32_t>(size * 2654435761u);
    p.UseStopValue = (size & 1) != 0;
    p.StopValue = static_cast<int32_t>(size);
    p.SubstituteChar = static_cast<char>(size);
    p.MaxRetries = static_cast<uint16_t>(size);
    for (; next + 2 < pieces.size(); next += 3) {
        if (pieces[next].empty()) {
            if (!pieces[next + 1].empty()) c.masks.push_back(pieces[next + 1]);
            continue;
        }
        c.queue.push_back(
            {pieces[next], pieces[next + 1],
             (pieces[next].size() & 1) ? kvx::ItemKind::Picture : kvx::ItemKind::HtmlPage,
             static_cast<uint16_t>(pieces[next + 2].size())});
        c.resume.push_back({pieces[next + 2], static_cast<uint32_t>(pieces[next].size())});
    }

    std::string bytes;
    const bool encoded = kvx::EncodeProjectFile(c, bytes);
    // The writer takes exactly what the limits allow.
    Check(encoded == !kvx::FirstTextTooLong(c).has_value());
    if (!encoded) return 0;

    kvx::ProjectFileContents back;
    Check(kvx::DecodeProjectFile(bytes, back));
    Check(back.lastItem == 62);
    for (size_t i = 0; std::string* text = RecordText(p, i); ++i) {
        Check(*RecordText(back.record, i) == *text);
    }
    Check(back.record.Counter == p.Counter && back.record.UseStopValue == p.UseStopValue &&
          back.record.SubstituteChar == p.SubstituteChar && back.record.MaxRetries == p.MaxRetries);
    if (p.UseStopValue) Check(back.record.StopValue == p.StopValue);
    Check(back.queue.size() == c.queue.size() && back.masks == c.masks &&
          back.resume.size() == c.resume.size());
    for (size_t i = 0; i < c.queue.size(); ++i) {
        Check(back.queue[i].url == c.queue[i].url && back.queue[i].baseUrl == c.queue[i].baseUrl &&
              back.queue[i].kind == c.queue[i].kind &&
              back.queue[i].retryCount == c.queue[i].retryCount);
        Check(back.resume[i].resumeFile == c.resume[i].resumeFile &&
              back.resume[i].resumeSize == c.resume[i].resumeSize);
    }
    return 0;
}
