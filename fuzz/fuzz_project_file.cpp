// Any bytes load as a project file without a fault; a rejected file leaves the open project,
// its queue and its masks exactly as they were; an accepted one encodes and decodes again to
// the same contents. Files and the key live in a private temporary folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "model/masks.h"
#include "model/queue.h"
#include "model/project.h"
#include "model/project_file.h"
#include "private_config_dir.h"

namespace {

std::string g_path;

// The project open before each load, and its fingerprint as a file would hold it.
void OpenKnownProject() {
    kvx::NewProject();
    kvx::CurrentProject.SiteUrl = "http://known.test/@.jpg";
    kvx::CurrentProject.TargetFolder = kvx::fuzz::PrivateConfigDirPath();
    kvx::CurrentProject.OnlyMatchingMasks = true;
    kvx::CurrentProject.FileName = "known.kvx";
    kvx::CurrentProject.Modified = true;
    kvx::MasksAdd("*known*");
    kvx::QueueAdd("http://known.test/1.jpg", "", kvx::ItemKind::Picture, 1);
    kvx::QueueAdd("page.html", "http://known.test/", kvx::ItemKind::HtmlPage, 0);
}

std::string Fingerprint() {
    kvx::ProjectFileContents c = kvx::CaptureCurrentProject();
    std::string password = c.record.AuthPassword;
    c.record.AuthPassword.clear();
    std::string bytes;
    kvx::EncodeProjectFile(c, bytes);
    return bytes + '\0' + password + '\0' + kvx::CurrentProject.FileName +
           (kvx::CurrentProject.Modified ? "1" : "0") + (kvx::QueueOnHold() ? "1" : "0");
}

std::string WithoutPassword(kvx::ProjectFileContents c) {
    c.record.AuthPassword.clear();
    std::string bytes;
    if (!kvx::EncodeProjectFile(c, bytes)) std::abort();  // every text read fits its field
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = kvx::fuzz::PrivateConfigDir("project") + "/input.kvx";
    OpenKnownProject();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    // Half of the inputs get the header, so the search reaches the fields sooner.
    if (size > 0 && (data[0] & 1) != 0) {
        input = std::string(kvx::kProjectFileHeader) + input.substr(1);
    }

    kvx::ProjectFileContents decoded;
    if (kvx::DecodeProjectFile(input, decoded)) {
        std::string again;
        if (!kvx::EncodeProjectFile(decoded, again)) std::abort();
        kvx::ProjectFileContents redecoded;
        if (!kvx::DecodeProjectFile(again, redecoded)) std::abort();
        if (redecoded.record.AuthPassword != decoded.record.AuthPassword) std::abort();
        if (WithoutPassword(redecoded) != WithoutPassword(decoded)) std::abort();
    }

    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out << input;
    }
    const std::string before = Fingerprint();
    if (kvx::LoadProject(g_path)) {
        OpenKnownProject();
    } else if (Fingerprint() != before) {
        std::abort();
    }
    return 0;
}
