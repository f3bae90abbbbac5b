// Both manuals as the build lays them out (and installs them): every link and picture names a
// file that is there, every #anchor a section that exists, and both have the sections the
// program opens by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

const fs::path kHelp = KVX_HELP_BUILD_DIR;

std::set<std::string> Ids(const std::string& html, std::vector<std::string>* duplicates) {
    std::set<std::string> ids;
    static const std::regex id(R"re(\sid="([^"]*)")re");
    for (std::sregex_iterator it(html.begin(), html.end(), id), end; it != end; ++it) {
        if (!ids.insert((*it)[1]).second && duplicates) duplicates->push_back((*it)[1]);
    }
    return ids;
}

TEST(Manual, EveryLinkAndAnchorOfBothManualsResolves) {
    std::map<fs::path, std::set<std::string>> idsOf;
    auto idsOfFile = [&](const fs::path& file) -> const std::set<std::string>& {
        auto found = idsOf.find(file);
        if (found == idsOf.end())
            found = idsOf.emplace(file, Ids(test::ReadFileBytes(file.string()), nullptr)).first;
        return found->second;
    };
    static const std::regex link(R"re(\s(?:href|src)="([^"]*)")re");
    for (const char* language : {"en", "de"}) {
        const fs::path manual = kHelp / language / "index.html";
        ASSERT_TRUE(fs::is_regular_file(manual)) << manual;
        const std::string html = test::ReadFileBytes(manual.string());
        std::vector<std::string> duplicates;
        const std::set<std::string> ids = Ids(html, &duplicates);
        EXPECT_TRUE(duplicates.empty()) << manual << ": id given twice: " << duplicates.front();
        // Opened by name: the masks page's button, and the sections the other manual names.
        for (const char* section : {"masks", "command-line", "troubleshooting", "exit-status"})
            EXPECT_TRUE(ids.count(section)) << manual << " lacks #" << section;

        size_t links = 0;
        for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it) {
            const std::string target = (*it)[1];
            ++links;
            SCOPED_TRACE(std::string(language) + ": " + target);
            EXPECT_FALSE(target.empty());
            // The manual is read where no network may be: everything it shows is installed.
            EXPECT_EQ(target.find("://"), std::string::npos);
            const size_t hash = target.find('#');
            const std::string path = target.substr(0, hash);
            const fs::path file =
                path.empty() ? manual : (manual.parent_path() / path).lexically_normal();
            ASSERT_TRUE(fs::is_regular_file(file)) << file;
            EXPECT_EQ(file.string().rfind(kHelp.lexically_normal().string(), 0), 0u)
                << "outside the help folder";
            if (hash != std::string::npos) {
                EXPECT_TRUE(idsOfFile(file).count(target.substr(hash + 1))) << "no such anchor";
            }
        }
        EXPECT_GT(links, 20u) << manual;
    }
    // The two manuals have the same sections, so a topic opens in either language.
    EXPECT_EQ(idsOfFile(kHelp / "en" / "index.html"), idsOfFile(kHelp / "de" / "index.html"));
}

}  // namespace
}  // namespace kvx
