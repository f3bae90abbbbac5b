// korvexambler-cli show PROJECT.kvx: every setting of a project file as "Name = value" lines
// in the record's order, then its queue and its masks. The file is only read: nothing of the
// program's state or of the file changes. Passwords show as set or not set.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/cli_app.h"
#include "cli/project_options.h"
#include "model/project_file.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"

namespace kvx::cli {
namespace {

// Numbers of interface texts, which Show looks up with UiText.
constexpr int kStrCannotOpen = 164;
constexpr int kStrLoadCaption = 165;
constexpr int kStrCorrupt = 166;

// Length of the valid UTF-8 sequence at text[i] that is not a control character, or 0.
size_t PrintableSequence(std::string_view text, size_t i) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and fail the
    // range tests below.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    // The lead byte gives the length. 0xC0 and 0xC1 could only start overlong forms and 0xF5 and
    // above lie beyond Unicode, so they get 0, as do stray continuation bytes, control characters
    // and 0x7F.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // A sequence cut off by the end of the text is refused here, before the loop reads its bytes.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    // Exists in every case, since the length is at least 2 here. The second byte alone settles the
    // remaining bad ranges: C2 9B, for example, is a control character that some terminals obey,
    // and gives 0.
    uint32_t second = byte(i + 1);
    if (lead == 0xC2 && second < 0xA0) return 0;   // C1 controls
    if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
    if (lead == 0xED && second >= 0xA0) return 0;  // surrogates
    if (lead == 0xF0 && second < 0x90) return 0;   // overlong
    if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
    return length;
}

// A file's text in quotes, with whatever could steer the terminal written as an escape.
std::string Quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // The loop header does not advance i; each branch must do so by the number of bytes it used.
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        // Escaping the backslash as well keeps the output unambiguous: a literal \x1b in the file
        // appears as \\x1b, while a real escape byte appears as \x1b.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
            continue;
        }
        if (size_t n = PrintableSequence(text, i)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        // Only this one byte is escaped, and the scan goes on with the next, so a broken sequence
        // does not swallow valid text after it. Byte 0x1B gives the digits 1 and b. The unsigned
        // copy keeps the shift below from yielding a negative index.
        auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
        ++i;
    }
    return out + "\"";
}

// The three helpers fix the form of a line: switches as 1 or 0, numbers bare, and texts always
// through Quoted, because they come from the file and may hold any bytes.
void PrintSettings(std::ostream& out, const ProjectFileContents& c) {
    const Project& p = c.record;
    auto flag = [&](const char* name, bool v) { out << name << " = " << (v ? 1 : 0) << "\n"; };
    auto number = [&](const char* name, auto v) { out << name << " = " << v << "\n"; };
    auto text = [&](const char* name, const std::string& v) {
        out << name << " = " << Quoted(v) << "\n";
    };
    text("SiteUrl", p.SiteUrl);
    number("Counter", p.Counter);
    number("Increment", p.Increment);
    flag("UseStopValue", p.UseStopValue);
    number("StopValue", p.StopValue);
    text("Template", p.Template);
    flag("HexCounter", p.HexCounter);
    flag("SiteUrlIsPicture", p.SiteUrlIsPicture);
    text("TargetFolder", p.TargetFolder);
    number("NumThreads", p.NumThreads);
    number("TimeoutMinutes", p.TimeoutMinutes);
    number("MaxRetries", p.MaxRetries);
    number("AutosaveMinutes", p.AutosaveMinutes);
    number("HttpVersion", p.HttpVersion);
    flag("SendHost", p.SendHost);
    flag("SendConnection", p.SendConnection);
    text("ConnectionValue", p.ConnectionValue);
    flag("SendReferer", p.SendReferer);
    text("Referer", p.Referer);
    flag("AutoReferer", p.AutoReferer);
    flag("SendUserAgent", p.SendUserAgent);
    text("UserAgent", p.UserAgent);
    flag("SendAccept", p.SendAccept);
    text("Accept", p.Accept);
    flag("SendAcceptLanguage", p.SendAcceptLanguage);
    text("AcceptLanguage", p.AcceptLanguage);
    flag("SendAcceptEncoding", p.SendAcceptEncoding);
    text("AcceptEncoding", p.AcceptEncoding);
    flag("SendCookie", p.SendCookie);
    text("Cookie", p.Cookie);
    flag("ParseContentLength", p.ParseContentLength);
    flag("ParseLastModified", p.ParseLastModified);
    flag("ParseContentType", p.ParseContentType);
    flag("AutoAppendExtension", p.AutoAppendExtension);
    flag("AllowHtmlToPicture", p.AllowHtmlToPicture);
    flag("AllowPictureToHtml", p.AllowPictureToHtml);
    number("TotalPages", p.TotalPages);
    number("TotalPictures", p.TotalPictures);
    number("TotalErrors", p.TotalErrors);
    number("TotalBytes", p.TotalBytes);
    number("TotalSeconds", p.TotalSeconds);
    // Made into a one-character string so that it passes through Quoted too; a quote, for example,
    // prints as "\"".
    text("SubstituteChar", std::string(1, p.SubstituteChar));
    flag("NoDuplicateUrls", p.NoDuplicateUrls);
    flag("NoRetryOn404", p.NoRetryOn404);
    flag("NoRetryOn403", p.NoRetryOn403);
    flag("ExcludeShortPictures", p.ExcludeShortPictures);
    number("MinPictureBytes", p.MinPictureBytes);
    flag("FollowRedirect301", p.FollowRedirect301);
    flag("FollowRedirect302", p.FollowRedirect302);
    flag("UseServerAuth", p.UseServerAuth);
    text("AuthLogin", p.AuthLogin);
    // Only the fact that a password is stored is printed. It comes from the file contents, not
    // from the record that supplies the other settings.
    out << "AuthPassword = " << (c.passwordStored ? "set" : "not set") << "\n";
    flag("CancelOnAuthFailure", p.CancelOnAuthFailure);
    flag("OnlyMatchingMasks", p.OnlyMatchingMasks);
    flag("RestoreDirectories", p.RestoreDirectories);
}

// Each list starts with its size, so an empty one still prints a line with 0. Entries are numbered
// from 1.
void PrintLists(std::ostream& out, const ProjectFileContents& c) {
    out << "Queue = " << c.queue.size() << "\n";
    for (size_t i = 0; i < c.queue.size(); ++i) {
        const ProjectFileQueueRecord& r = c.queue[i];
        out << "Queue[" << i + 1 << "] = " << (r.kind == ItemKind::Picture ? "picture " : "page ")
            << Quoted(r.url) << " base " << Quoted(r.baseUrl) << " retries " << r.retryCount;
        // Resume data belongs to the queue entry with the same index. That list may be shorter
        // than the queue, so the index is checked first, and an entry without a resume file prints
        // nothing extra.
        if (i < c.resume.size() && !c.resume[i].resumeFile.empty()) {
            out << " resume " << Quoted(c.resume[i].resumeFile) << " " << c.resume[i].resumeSize;
        }
        out << "\n";
    }
    out << "Masks = " << c.masks.size() << "\n";
    for (size_t i = 0; i < c.masks.size(); ++i) {
        out << "Mask[" << i + 1 << "] = " << Quoted(c.masks[i]) << "\n";
    }
}

// Contents are printed only after a complete read. On failure standard output stays empty, and the
// caption and the message with the path go to standard error.
int Show(CliStreams& io, const std::string& path) {
    ProjectFileContents contents;
    ProjectReadResult result = ReadProjectFile(path, contents);
    if (result != ProjectReadResult::Ok) {
        // Every failure other than a corrupt file is reported as one that cannot be opened.
        int text = result == ProjectReadResult::Corrupt ? kStrCorrupt : kStrCannotOpen;
        io.err << "korvexambler-cli: " << TerminalLines(UiText(kStrLoadCaption)) << "\n"
               << TerminalLines(FormatText(UiText(text), {path})) << "\n";
        return kExitFailure;
    }
    PrintSettings(io.out, contents);
    PrintLists(io.out, contents);
    return kExitOk;
}

}  // namespace

void AddShowCommand(CLI::App& app, CliContext& ctx) {
    // Shared with the action, which runs after this function has returned.
    auto path = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand(
        "show", "Print every setting of a project file, then its queue and masks");
    cmd->add_option("PROJECT", *path, "Project file (.kvx)")->required();
    cmd->callback([&ctx, path] { ctx.action = [&ctx, path] { return Show(ctx.io, *path); }; });
}

}  // namespace kvx::cli
