/*
 * These tests check that Protect turns a password into prefixed, single-line text and that
 * Unprotect turns it back, using a key file that the first Protect creates in the program's config
 * folder. Protect returns an empty optional when it has no usable key, while Unprotect hands back
 * its input unchanged when it cannot open it. Each test therefore sets up its own config home
 * before the first call, so that no key is shared between tests.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support/temp_dir.h"

namespace kvx::secret {
namespace {

std::string KeyFile(const test::ScopedConfigHome& home) { return home.ProgramDir() + "/secret.key"; }

TEST(Secret, ProtectedTextsComeBackAndShowNothingInTheClear) {
    test::ScopedConfigHome home;
    // The samples cover empty text, non-ASCII bytes, trailing spaces and a long text. The one with
    // an embedded zero byte needs its explicit length of 5, or the string would end after the
    // first letter.
    for (const std::string& plain :
         {std::string(), std::string("p"), std::string("s3cr\xC3\xA9t with spaces  "),
          std::string("a\0b\r\n", 5), std::string(5000, 'x')}) {
        std::optional<std::string> stored = Protect(plain);
        ASSERT_TRUE(stored) << "[" << plain << "]";
        EXPECT_EQ(stored->rfind(kProtectedPrefix, 0), 0u);
        EXPECT_EQ(stored->find_first_of("\r\n"), std::string::npos) << *stored;
        // Very short samples are left out: an empty string is found in every text, and a single
        // letter can turn up in the encoded form by chance.
        if (plain.size() > 3) {
            EXPECT_EQ(stored->find(plain), std::string::npos);
        }
        EXPECT_TRUE(IsProtected(*stored));
        EXPECT_EQ(Unprotect(*stored), plain);
    }
    // A fresh nonce each time: the same password never gives the same text twice.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) seen.insert(*Protect("same"));
    EXPECT_EQ(seen.size(), 20u);

    struct stat st {};
    ASSERT_EQ(::stat(KeyFile(home).c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission and special bits, so
    // a setuid or sticky bit would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST(Secret, PlainAndDamagedTextsReadAsThePlainSecret) {
    test::ScopedConfigHome home;
    std::string good = *Protect("password");
    std::string flipped = good;
    // Index 10 lies past the five-character prefix. Swapping one base64 letter for another keeps
    // the text decodable, so the rejection has to come from the integrity check and not from the
    // decoder.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    struct Case {
        const char* label;
        std::string stored;
    } cases[] = {
        {"plain", "hunter2"},
        {"empty", ""},
        {"prefix only", "kvx1:"},
        {"not base64", "kvx1:!!!!"},
        {"too short for nonce and tag", "kvx1:QUJD"},
        {"cipher text changed", flipped},
        {"truncated", good.substr(0, good.size() - 4)},
        {"other prefix", "kvx2:" + good.substr(5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Unprotect(c.stored), c.stored) << c.label;
    }
    EXPECT_FALSE(IsProtected("hunter2"));
    // The prefix alone is not enough for IsProtected; what follows it must be well formed too.
    EXPECT_FALSE(IsProtected("kvx1:!!!!"));

    // Another user's key (here: a new key) does not open the text.
    ASSERT_EQ(::unlink(KeyFile(home).c_str()), 0);
    // This call creates the replacement key, so the next line tests a wrong key and not an absent
    // one.
    ASSERT_TRUE(Protect("x"));
    EXPECT_EQ(Unprotect(good), good);
}

TEST(Secret, KeyFileThatIsNotPrivateIsNotUsedForNewSecrets) {
    test::ScopedConfigHome home;
    std::string stored = *Protect("password");
    // Only the permissions change and the key bytes stay the same, which is why the old text can
    // still be opened below.
    ASSERT_EQ(::chmod(KeyFile(home).c_str(), 0644), 0);
    EXPECT_FALSE(Protect("new")) << "a key others can read protects nothing";
    EXPECT_EQ(Unprotect(stored), "password") << "old values still open";

    test::WriteFileBytes(KeyFile(home), "short");
    // The mode is put back to 0600 so that the wrong length, 5 bytes instead of 32, is the only
    // reason left to refuse the key.
    ASSERT_EQ(::chmod(KeyFile(home).c_str(), 0600), 0);
    EXPECT_FALSE(Protect("new"));
    EXPECT_EQ(Unprotect(stored), stored);
}

TEST(Secret, NoKeyWithoutAConfigFolder) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("file"), "x");
    test::ScopedConfigHome outer;
    // The config home now names a regular file, so no folder can be created beneath it and no key
    // can be stored.
    setenv("XDG_CONFIG_HOME", dir.File("file").c_str(), 1);
    EXPECT_FALSE(Protect("password"));
    EXPECT_EQ(Unprotect("kvx1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
              "kvx1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
}

TEST(Secret, ProcessesRacingForTheFirstKeyShareOne) {
    test::ScopedConfigHome home;
    constexpr int kProcesses = 6;
    int pipes[kProcesses][2];
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_EQ(::pipe(pipes[p]), 0);
        // The parent must not call Protect before forking, or the children would find a finished
        // key and there would be no race.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it never returns into the test runner or runs the
        // parent's exit handlers. On failure it sends a dash, which cannot open as the shared
        // text.
        if (pid == 0) {
            std::optional<std::string> stored = Protect("shared");
            std::string text = stored ? *stored : "-";
            ssize_t ignored = ::write(pipes[p][1], text.data(), text.size());
            (void)ignored;
            ::_exit(stored ? 0 : 1);
        }
        ::close(pipes[p][1]);
        children.push_back(pid);
    }
    for (int p = 0; p < kProcesses; ++p) {
        // Reading goes on until end of file. That comes when the child exits, because the parent
        // closed its own write end before forking the next child.
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(pipes[p][0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
        ::close(pipes[p][0]);
        // Starting at -1 makes the exit check fail if waitpid stores nothing.
        int status = -1;
        ::waitpid(children[p], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The parent opens each text with the key now on disk. A child that had used a key of its
        // own would have its text returned unchanged.
        EXPECT_EQ(Unprotect(text), "shared") << "process " << p << " used another key";
    }
}

}  // namespace
}  // namespace kvx::secret
