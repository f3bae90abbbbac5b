// Basic and Digest against a real Apache httpd on loopback: the first request draws the 401
// challenge, ParseChallenge reads it, the second request carries the field and gets the file.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "http/auth.h"
#include "http/connection.h"
#include "http/reply.h"
#include "http/request.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "model/request_presets.h"
#include "platform/settings_store.h"
#include "support/apache_server.h"

namespace kvx {
namespace {

// The request settings as the engine copies them from the project and preferences.
RequestSettings CurrentRequestSettings() {
    return RequestSettingsOf(CurrentProject, CurrentPreferences);
}

// The reply switches as the engine copies them from the project and preferences.
ReplySwitches CurrentReplySwitches() { return ReplySwitchesOf(CurrentProject, CurrentPreferences); }

using test::ApacheServer;

struct Reply {
    std::string statusLine;
    std::string headers;  // every header line with its CR LF
    std::string body;
    bool complete = false;
};

// One job's exchange, driven by hand: connect, send the composed request, read the status line,
// the header lines and the body to the server's close. Every wait is bounded by the socket's
// time-out.
Reply Exchange(uint16_t port, const std::string& request) {
    Reply reply;
    CHTTPConnection connection;
    if (!connection.Connect("127.0.0.1", port)) return reply;
    connection.socket->timeoutMs = 10000;
    if (!connection.socket->Send(request.data(), request.size())) return reply;
    char line[1024];
    if (!connection.ReadLine(line, sizeof line)) return reply;
    reply.statusLine = line;
    while (connection.ReadLine(line, sizeof line) && line[0] != '\0') {
        reply.headers += std::string(line) + "\r\n";
    }
    char block[1024];
    int32_t count = 0;
    while (connection.ReadBytes(block, count, sizeof block)) {
        if (count == 0) {
            reply.complete = true;
            break;
        }
        reply.body.append(block, static_cast<size_t>(count));
    }
    connection.Disconnect();
    return reply;
}

// The challenge value as the reply parser hands it on: the line after its first space.
std::string ChallengeValue(const Reply& reply) {
    const std::string name = "www-authenticate:";
    size_t start = 0;
    while (start < reply.headers.size()) {
        size_t end = reply.headers.find("\r\n", start);
        std::string line = reply.headers.substr(start, end - start);
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind(name, 0) == 0) {
            size_t space = line.find(' ');
            return space == std::string::npos ? "" : line.substr(space + 1);
        }
        start = end + 2;
    }
    return "";
}

const char kRealm[] = "Korvexambler test area";
const char kUser[] = "alice";
const char kPassword[] = "s3cret:with colon";

class ApacheAuthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ApacheServer::Installed()) return;
        server_ = new ApacheServer(kRealm, {{kUser, kPassword}, {"bob", ""}});
        picture_ = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, '\0') + "tail";
        server_->AddFile("basic/pic.jpg", picture_);
        server_->AddFile("digest/pic.jpg", picture_);
        server_->AddFile("digest/second.jpg", "second");
        if (!server_->Start(startError_)) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!ApacheServer::Installed()) {
            GTEST_SKIP()
                << ApacheServer::kBinary
                << " or its auth modules are not installed (scripts/setup installs apache2)";
        }
        ASSERT_NE(server_, nullptr) << startError_;
        savedProject_ = CurrentProject;
        savedPrefs_ = CurrentPreferences;
        CurrentProject = Project{};
        CurrentPreferences = UserPreferences{};
        ApplyRequestPreset(PRESET_MINIMUM);
    }
    void TearDown() override {
        if (server_ == nullptr) return;
        CurrentProject = savedProject_;
        CurrentPreferences = savedPrefs_;
    }

    Reply Get(const std::string& path, AuthState& slot, const std::string& user,
              const std::string& password) {
        std::string request;
        GenerateRequest(request, CurrentRequestSettings(), path, "127.0.0.1", server_->port(), "",
                        true, user, password, &slot, 0);
        return Exchange(server_->port(), request);
    }

    static ApacheServer* server_;
    static std::string picture_;
    static std::string startError_;

private:
    Project savedProject_;
    UserPreferences savedPrefs_;
};

ApacheServer* ApacheAuthTest::server_ = nullptr;
std::string ApacheAuthTest::picture_;
std::string ApacheAuthTest::startError_;

TEST_F(ApacheAuthTest, BasicChallengeThenFile) {
    AuthState slot;
    Reply first = Get("/basic/pic.jpg", slot, kUser, kPassword);
    ASSERT_TRUE(first.complete) << server_->ErrorLog();
    EXPECT_EQ(GetReplyType(first.statusLine, kUser, CurrentReplySwitches()), REPLY_AUTH_NEEDED)
        << first.statusLine;
    const std::string challenge = ChallengeValue(first);
    EXPECT_EQ(challenge, std::string("Basic realm=\"") + kRealm + "\"") << first.headers;

    ParseChallenge(challenge, slot, true);
    EXPECT_EQ(slot.scheme, 1);
    EXPECT_EQ(slot.realm, kRealm);
    Reply second = Get("/basic/pic.jpg", slot, kUser, kPassword);
    EXPECT_EQ(GetReplyType(second.statusLine, kUser, CurrentReplySwitches()), REPLY_OK)
        << second.statusLine << "\n"
        << server_->ErrorLog();
    EXPECT_TRUE(second.body == picture_) << "got " << second.body.size() << " bytes";

    // The server really checks: a wrong password is refused with a new challenge.
    Reply refused = Get("/basic/pic.jpg", slot, kUser, "wrong");
    EXPECT_EQ(refused.statusLine.substr(0, 12), "HTTP/1.1 401") << refused.statusLine;
}

TEST_F(ApacheAuthTest, BasicWithProjectCredentialsAndEmptyPassword) {
    // bob has an empty password, so the URL cannot carry his credentials: the project does.
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = "bob";
    AuthState slot;
    Reply first = Get("/basic/pic.jpg", slot, "", "");
    ParseChallenge(ChallengeValue(first), slot, true);
    Reply second = Get("/basic/pic.jpg", slot, "", "");
    EXPECT_EQ(second.statusLine.substr(0, 12), "HTTP/1.1 200") << second.statusLine << "\n"
                                                               << server_->ErrorLog();
    EXPECT_TRUE(second.body == picture_) << "got " << second.body.size() << " bytes";
}

TEST_F(ApacheAuthTest, DigestChallengeThenFilesWithCountingNonce) {
    CurrentProject.HttpVersion = 1;
    AuthState slot;
    Reply first = Get("/digest/pic.jpg", slot, kUser, kPassword);
    ASSERT_TRUE(first.complete) << server_->ErrorLog();
    EXPECT_EQ(GetReplyType(first.statusLine, kUser, CurrentReplySwitches()), REPLY_AUTH_NEEDED)
        << first.statusLine;
    const std::string challenge = ChallengeValue(first);
    ASSERT_EQ(challenge.rfind("Digest ", 0), 0u) << first.headers;

    ParseChallenge(challenge, slot, true);
    EXPECT_EQ(slot.scheme, 2) << challenge;
    EXPECT_EQ(slot.realm, kRealm) << challenge;
    EXPECT_EQ(slot.algorithm, 1) << challenge;
    EXPECT_EQ(slot.qop, 1) << challenge;
    EXPECT_FALSE(slot.unsupported) << challenge;

    Reply second = Get("/digest/pic.jpg", slot, kUser, kPassword);
    EXPECT_EQ(GetReplyType(second.statusLine, kUser, CurrentReplySwitches()), REPLY_OK)
        << second.statusLine << "\n"
        << server_->ErrorLog();
    EXPECT_TRUE(second.body == picture_) << "got " << second.body.size() << " bytes";
    EXPECT_EQ(slot.nonceCount, 1);

    // The same challenge serves the next file with nc=00000002.
    Reply third = Get("/digest/second.jpg", slot, kUser, kPassword);
    EXPECT_EQ(third.statusLine.substr(0, 12), "HTTP/1.1 200") << third.statusLine << "\n"
                                                              << server_->ErrorLog();
    EXPECT_EQ(third.body, "second");
    EXPECT_EQ(slot.nonceCount, 2);

    Reply refused = Get("/digest/pic.jpg", slot, kUser, "wrong");
    EXPECT_EQ(refused.statusLine.substr(0, 12), "HTTP/1.1 401") << refused.statusLine;
}

}  // namespace
}  // namespace kvx
