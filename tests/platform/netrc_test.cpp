/*
 * Checks which login a netrc text yields for a host, and when a netrc file is used at all. The
 * first test hands text straight to ParseNetrc; the second goes through NetrcLoginFor with real
 * files, whose permissions or absence decide the result.
 */
#include "platform/netrc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace kvx {
namespace {

TEST(Netrc, MachineEntryElseDefault) {
    // The macro body names the wanted host on purpose; only the blank line ends it.
    const std::string text =
        "machine other.example login olga password o1\n"
        "macdef init\n  machine pics.example login mallory password m\n\n"
        "machine PICS.example\n  login anna\n  password \"two words\"\n"
        "default login guest password g\n";
    struct Case {
        const char* host;
        std::optional<std::string> login, password;
    };
    const Case cases[] = {
        {"pics.example", "anna", "two words"},  // letter case ignored; macdef skipped
        {"other.example", "olga", "o1"},
        {"unknown.example", "guest", "g"},
    };
    for (const Case& c : cases) {
        std::optional<NetrcLogin> login = ParseNetrc(text, c.host);
        ASSERT_TRUE(login) << c.host;
        EXPECT_EQ(login->login, c.login) << c.host;
        EXPECT_EQ(login->password, c.password) << c.host;
    }
    // Without a matching entry or a default there is no login, and a "machine" keyword with no
    // name behind it matches nothing.
    EXPECT_FALSE(ParseNetrc("machine a login x", "b"));
    EXPECT_FALSE(ParseNetrc("machine", "machine"));
}

TEST(Netrc, FileThatOthersMayReadIsNotUsed) {
    test::TempDir dir;
    const std::string path = dir.File("netrc");
    test::WriteFileBytes(path, "machine h login anna password secret\n");
    std::string warning;
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(NetrcLoginFor(path, "h", true, &warning)->password, "secret");
    EXPECT_EQ(warning, "");

    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_FALSE(NetrcLoginFor(path, "h", true, &warning));
    EXPECT_NE(warning.find("others may read or change it"), std::string::npos) << warning;

    warning.clear();
    // The third argument decides whether a missing file is reported.
    EXPECT_FALSE(NetrcLoginFor(dir.File("absent"), "h", false, &warning));
    EXPECT_EQ(warning, "") << "a missing ~/.netrc is no news";
    EXPECT_FALSE(NetrcLoginFor(dir.File("absent"), "h", true, &warning));
    EXPECT_NE(warning.find("No such file"), std::string::npos) << warning;
}

}  // namespace
}  // namespace kvx
