#include "http/auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <thread>
#include <vector>

#include "diag/trace_log.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

// MD5 made here with libcrypto directly, so the expected values do not come from the code
// under test.
std::string H(const std::string& text) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        hex += buf;
    }
    return hex;
}

// The value of one parameter of a Digest field, quoted or not; empty when absent.
std::string Param(const std::string& field, const std::string& name) {
    size_t pos = field.find(" " + name + "=");
    if (pos == std::string::npos) pos = field.find("," + name + "=");
    if (pos == std::string::npos) return {};
    pos += name.size() + 2;
    if (field[pos] == '"') {
        size_t end = field.find('"', pos + 1);
        return field.substr(pos + 1, end - pos - 1);
    }
    size_t end = field.find(',', pos);
    return field.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

AuthState Parsed(const std::string& challenge) {
    AuthState state;
    ParseChallenge(challenge, state, true);
    return state;
}

std::string Field(AuthState& state, const std::string& uri, const std::string& user,
                  const std::string& password, const std::string& cnonce, bool isProxy = false) {
    std::string field = "stale";
    CreateAuthRequestField(field, &state, uri, user, password, isProxy, &cnonce);
    return field;
}

const char kRfcChallenge[] =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST(DigestField, Rfc2617WorkedExample) {
    AuthState state = Parsed(kRfcChallenge);
    EXPECT_EQ(Field(state, "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b"),
              "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "algorithm=\"MD5\", qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
              "response=\"6629fae49393a05397450978507c4ef1\"");
    // Each further field of the same challenge counts nc up; a new challenge starts again.
    std::string second = Field(state, "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b");
    EXPECT_EQ(Param(second, "nc"), "00000002");
    ParseChallenge(kRfcChallenge, state, true);
    EXPECT_EQ(Param(Field(state, "/", "u", "p", "1"), "nc"), "00000001");
}

TEST(DigestField, ClientNonceComesFromTheTickCountByDefault) {
    AuthState state = Parsed(kRfcChallenge);
    std::string field;
    CreateAuthRequestField(field, &state, "/", "u", "p", true);
    EXPECT_EQ(field.rfind("Proxy-Authorization: Digest ", 0), 0u) << field;
    std::string cnonce = Param(field, "cnonce");
    ASSERT_FALSE(cnonce.empty()) << field;
    EXPECT_TRUE(std::all_of(cnonce.begin(), cnonce.end(), ::isdigit)) << cnonce;
}

// Every variant spelled out with the RFC's formulas.
TEST(DigestField, ResponsesMatchTheFormulas) {
    const std::string longUri = "/" + std::string(5000, 'p') + ".jpg";
    const std::string longUser(3000, 'u');
    const std::string longPass(3000, 'w');
    struct Case {
        const char* name;
        std::string challenge, uri, user, pass;
        const char* algorithmParam;  // as expected in the field, "" when absent
        const char* qopParam;
    };
    const Case cases[] = {
        {"md5 auth", "Digest realm=\"r\", nonce=\"n1\", algorithm=MD5, qop=\"auth\"", "/a", "me",
         "pw", "MD5", "auth"},
        {"md5 auth-int", "Digest realm=\"r\", nonce=\"n2\", qop=\"auth-int\"", "/b", "me", "pw",
         "MD5", "auth-int"},
        {"md5-sess auth", "Digest realm=\"r\", nonce=\"n3\", algorithm=MD5-sess, qop=\"auth\"",
         "/c", "me", "pw", "MD5-sess", "auth"},
        {"md5-sess auth-int",
         "Digest realm=\"r\", nonce=\"n4\", algorithm=\"md5-sess\", qop=\"auth-int\"", "/d", "me",
         "pw", "MD5-sess", "auth-int"},
        {"md5-sess no qop", "Digest realm=\"r\", nonce=\"n5\", algorithm=MD5-sess", "/e", "me",
         "pw", "MD5-sess", ""},
        {"rfc2069 form", "Digest realm=\"r\", nonce=\"n6\"", "/f", "me", "pw", "", ""},
        {"long path and credentials", "Digest realm=\"r\", nonce=\"n7\", qop=auth", longUri,
         longUser, longPass, "MD5", "auth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthState state = Parsed(c.challenge);
        std::string firstCnonce = "1111";
        std::string sessHA1;
        for (int round = 1; round <= 2; ++round) {
            std::string cnonce = round == 1 ? firstCnonce : "2222";
            std::string field = Field(state, c.uri, c.user, c.pass, cnonce);
            std::string nc = round == 1 ? "00000001" : "00000002";
            std::string qop = c.qopParam;
            bool sess = std::string(c.algorithmParam) == "MD5-sess";

            std::string ha1 = H(c.user + ":r:" + c.pass);
            // MD5-sess keeps the H(A1) of the first field, with the first field's cnonce.
            if (sess) ha1 = H(ha1 + ":" + state.nonce + ":" + firstCnonce);
            std::string a2 = "GET:" + c.uri;
            if (qop == "auth-int") a2 += ":" + H("");
            std::string expected = qop.empty() ? H(ha1 + ":" + state.nonce + ":" + H(a2))
                                               : H(ha1 + ":" + state.nonce + ":" + nc + ":" +
                                                   cnonce + ":" + qop + ":" + H(a2));

            EXPECT_EQ(Param(field, "response"), expected) << field.substr(0, 200);
            EXPECT_EQ(Param(field, "algorithm"), c.algorithmParam);
            EXPECT_EQ(Param(field, "qop"), qop);
            EXPECT_EQ(Param(field, "nc"), qop.empty() && !sess ? "" : nc);
            EXPECT_EQ(Param(field, "cnonce"), qop.empty() && !sess ? "" : cnonce);
            EXPECT_EQ(Param(field, "uri"), c.uri);
            if (sess) {
                EXPECT_EQ(state.cachedHA1, ha1);
            }
        }
    }
}

TEST(DigestField, ValuesThatWouldEndTheHeaderLineGiveNoField) {
    struct Case {
        const char* name;
        std::string uri, user;
    } cases[] = {
        {"user with CR LF", "/", "me\r\nX-Injected: 1"},
        {"uri with LF", "/a\nb", "me"},
        {"user with NUL", "/", std::string("me\0x", 4)},
    };
    for (const Case& c : cases) {
        AuthState state = Parsed(kRfcChallenge);
        EXPECT_EQ(Field(state, c.uri, c.user, "pw", "1"), "") << c.name;
    }
    // A quote in the user name is sent as a quoted pair; the hash takes the name as it is.
    AuthState state = Parsed("Digest realm=\"r\", nonce=\"n\"");
    std::string field = Field(state, "/", "a\"b", "pw", "1");
    EXPECT_NE(field.find("username=\"a\\\"b\""), std::string::npos) << field;
    EXPECT_EQ(Param(field, "response"), H(H("a\"b:r:pw") + ":n:" + H("GET:/")));
}

TEST(BasicField, EncodesUserColonPassword) {
    std::string longUser(100001, 'x');  // longer than one encoder piece
    struct Case {
        const char* name;
        std::string user, pass;
        bool isProxy;
        std::string expected;
    };
    const Case cases[] = {
        {"rfc example", "Aladdin", "open sesame", false,
         "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"empty password", "user", "", false, "Authorization: Basic dXNlcjo="},
        {"proxy, one pad", "ab", "cd", true, "Proxy-Authorization: Basic YWI6Y2Q="},
        {"no pad", "a", "", false, "Authorization: Basic YTo="},
    };
    for (const Case& c : cases) {
        AuthState state = Parsed("Basic realm=\"x\"");
        std::string field;
        CreateAuthRequestField(field, &state, "/", c.user, c.pass, c.isProxy);
        EXPECT_EQ(field, c.expected) << c.name;
    }

    std::string text = longUser + ":pw";
    std::string whole(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(whole.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    whole.resize(static_cast<size_t>(n));
    AuthState state = Parsed("Basic realm=\"x\"");
    std::string field;
    CreateAuthRequestField(field, &state, "/", longUser, "pw", false);
    EXPECT_EQ(field, "Authorization: Basic " + whole);
}

TEST(ChallengeParsing, Table) {
    const std::string longRealm(300, 'r');
    struct Case {
        const char* name;
        std::string challenge;
        int scheme, algorithm, qop;
        bool unsupported;
        std::string realm, nonce, opaque;
    };
    const Case cases[] = {
        {"rfc example", kRfcChallenge, 2, 0, 1, false, "testrealm@host.com",
         "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41"},
        {"unquoted algorithm after nonce",
         "Digest realm=\"r\", nonce=\"n\", algorithm=MD5, qop=\"auth\"", 2, 1, 1, false, "r", "n",
         ""},
        {"unquoted algorithm before nonce",
         "Digest realm=\"r\", algorithm=MD5, nonce=\"n\", qop=\"auth\"", 2, 1, 1, false, "r", "n",
         ""},
        {"unquoted stale and qop", "Digest realm=\"r\", stale=FALSE, nonce=\"n\", qop=auth", 2, 0,
         1, false, "r", "n", ""},
        {"tokens without spaces", "Digest realm=r,nonce=n,algorithm=MD5-sess", 2, 2, 0, false, "r",
         "n", ""},
        {"names by prefix, any case", "DIGEST REALM=\"R\", Nonce=\"N\", opaqueX=\"o\"", 2, 0, 0,
         false, "R", "N", "o"},
        {"comma inside a quoted value", "Digest realm=\"r\", domain=\"/a, /b\", nonce=\"n\"", 2, 0,
         0, false, "r", "n", ""},
        {"blanks around equals", "Digest realm = \"r\" , nonce=\t\"n\"", 2, 0, 0, false, "r", "n",
         ""},
        {"name without value", "Digest realm, nonce=\"n\",, opaque=\"o\"", 2, 0, 0, false, "", "n",
         "o"},
        {"quote closed late", "Digest realm=\"r, nonce=\"n\"", 2, 0, 0, false, "r, nonce=", "", ""},
        {"quote never closed", "Digest realm=\"r\", nonce=\"abc", 2, 0, 0, false, "r", "abc", ""},
        {"unsupported algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", 2, 0, 0,
         true, "r", "n", ""},
        {"unsupported qop", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-conf\"", 2, 0, 0, true,
         "r", "n", ""},
        {"auth-int alone", "Digest nonce=\"n\", qop=\"auth-int\"", 2, 0, 2, false, "", "n", ""},
        {"auth wins over auth-int", "Digest nonce=\"n\", qop=\"auth-int, auth\"", 2, 0, 1, false,
         "", "n", ""},
        {"basic", "Basic realm=\"WallyWorld\"", 1, 0, 0, false, "WallyWorld", "", ""},
        {"basic in lower case", "basic realm=x", 1, 0, 0, false, "x", "", ""},
        {"only the word Basic", "Basic", 0, 0, 0, false, "", "", ""},
        {"other scheme", "NTLM", 0, 0, 0, false, "", "", ""},
        {"other scheme with params", "Negotiate realm=\"x\"", 0, 0, 0, false, "x", "", ""},
        {"values held to 255", "Digest realm=\"" + longRealm + "\", nonce=" + longRealm, 2, 0, 0,
         false, longRealm.substr(0, 255), longRealm.substr(0, 255), ""},
        {"empty", "", 0, 0, 0, false, "", "", ""},
    };
    for (const Case& c : cases) {
        AuthState s = Parsed(c.challenge);
        auto got = std::make_tuple(s.scheme, s.algorithm, s.qop, s.unsupported, s.realm, s.nonce,
                                   s.opaque);
        auto want = std::make_tuple(c.scheme, c.algorithm, c.qop, c.unsupported, c.realm, c.nonce,
                                    c.opaque);
        EXPECT_EQ(got, want) << c.name << "\n  input: " << c.challenge.substr(0, 80)
                             << "\n  got: scheme " << s.scheme << " algorithm " << s.algorithm
                             << " qop " << s.qop << " unsupported " << s.unsupported << " realm '"
                             << s.realm.substr(0, 40) << "' nonce '" << s.nonce.substr(0, 40)
                             << "' opaque '" << s.opaque << "'";
    }
}

TEST(ChallengeParsing, SecondChallengeReplacesOnlyByTheRules) {
    struct Case {
        const char* name;
        const char* before;
        const char* second;
        bool replaced;
    };
    const Case cases[] = {
        {"no scheme, then basic", "NTLM", "Basic realm=\"b\"", true},
        {"basic, then digest", "Basic realm=\"a\"", "Digest realm=\"b\", nonce=\"n\"", false},
        {"unsupported, then supported", "Digest realm=\"a\", algorithm=SHA-256",
         "Digest realm=\"b\", algorithm=MD5", true},
        {"unsupported, then unsupported", "Digest realm=\"a\", qop=\"x\"",
         "Digest realm=\"b\", qop=\"y\"", false},
        {"auth-int, then auth", "Digest realm=\"a\", qop=\"auth-int\"",
         "Digest realm=\"b\", qop=\"auth\"", true},
        {"auth-int, then auth with an unknown algorithm", "Digest realm=\"a\", qop=\"auth-int\"",
         "Digest realm=\"b\", qop=\"auth\", algorithm=SHA-256", false},
        {"auth, then auth", "Digest realm=\"a\", qop=\"auth\"", "Digest realm=\"b\", qop=\"auth\"",
         false},
        {"auth, then auth-int", "Digest realm=\"a\", qop=\"auth\"",
         "Digest realm=\"b\", qop=\"auth-int\"", false},
        {"md5-sess, then md5", "Digest realm=\"a\", algorithm=MD5-sess",
         "Digest realm=\"b\", algorithm=MD5", true},
        {"md5, then md5-sess", "Digest realm=\"a\", algorithm=MD5",
         "Digest realm=\"b\", algorithm=MD5-sess", false},
    };
    for (const Case& c : cases) {
        AuthState state;
        ParseChallenge(c.before, state, true);
        ParseChallenge(c.second, state, false);
        bool replaced = state.realm == "b";
        EXPECT_EQ(replaced, c.replaced) << c.name;
    }
    // A first challenge of a reply always replaces, and the copy restarts the count.
    AuthState state = Parsed("Digest realm=\"a\", nonce=\"n\", qop=auth");
    Field(state, "/", "u", "p", "1");
    ParseChallenge("Digest realm=\"a\", nonce=\"m\", qop=auth-int", state, true);
    EXPECT_EQ(state.nonce, "m");
    EXPECT_EQ(state.nonceCount, 0);
}

TEST(AuthTrace, RecordsTheReasoningAndNoSecrets) {
    TempDir dir;
    std::string path = dir.File("trace.txt");
    trace::SetTracePath(path);
    std::string field = "x";
    CreateAuthRequestField(field, nullptr, "/", "u", "secret", false);
    EXPECT_EQ(field, "");
    AuthState state;
    CreateAuthRequestField(field, &state, "/", "u", "secret", false);
    EXPECT_EQ(field, "");
    ParseChallenge("Basic realm=\"a\"", state, true);
    CreateAuthRequestField(field, &state, "/", "u", "secret", false);
    ParseChallenge("Digest realm=\"a\", nonce=\"n\"", state, false);
    ParseChallenge("Digest realm=\"a\", nonce=\"n\"", state, true);
    CreateAuthRequestField(field, &state, "/", "u", "secret", false);
    trace::SetTracePath("");

    std::string text = ReadFileBytes(path);
    const char* expected[] = {"auth.cpp:",
                              " CreateAuthRequestField(): Slot is NULL\n",
                              " CreateAuthRequestField(): auth scheme is undefined\n",
                              " Basic scheme\n",
                              " Should update auth struct? 1\n",
                              " CreateAuthRequestField(): using basic scheme\n",
                              " Digest scheme\n",
                              " Should update auth struct? 0\n",
                              " CreateAuthRequestField(): using Digest scheme\n"};
    for (const char* piece : expected) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\nin:\n" << text;
    }
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// The proxy state is shared by every worker: each field must take its own nc.
TEST(DigestField, SharedStateGivesEveryFieldItsOwnCount) {
    AuthState state = Parsed("Digest realm=\"p\", nonce=\"n\", qop=\"auth\"");
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string field;
                CreateAuthRequestField(field, &state, "/", "u", "p", true);
                seen[t].push_back(Param(field, "nc"));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (auto& v : seen) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.rbegin(), "000000c8");
}

}  // namespace
}  // namespace kvx::test
