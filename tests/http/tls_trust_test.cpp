// The trust store's sources: the hashed folder, read per issuer; the bundle, read only when no
// folder exists or a certificate does not verify without it; the user's authority file beside
// both. Each case is a handshake with an OpenSSL server over a socket pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/tls.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CertificateFiles;
using test::TestCertificates;

struct Outcome {
    bool done = false;
    TlsVerdict verdict = TlsVerdict::Refused;
    std::string error;
};

// A client of context shakes hands with a server that shows files. The server blocks in a
// thread of its own, bounded by its socket's timeouts and ended by the client's close.
Outcome Handshake(const std::shared_ptr<TlsContext>& context, const CertificateFiles& files) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {false, {}, "socketpair"};
    timeval limit{5, 0};
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::thread server([&files, fd = pair[1]] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (ctx && SSL_CTX_use_certificate_chain_file(ctx, files.certificate.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) == 1) {
            SSL* ssl = SSL_new(ctx);
            if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        SSL_CTX_free(ctx);
        ERR_clear_error();
        ::close(fd);
    });
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    Outcome outcome;
    {
        TlsStream stream(context, pair[0], "localhost", 443);
        TlsStream::Io io = stream.Ready() ? stream.Handshake() : TlsStream::Io::Failed;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((io == TlsStream::Io::WantRead || io == TlsStream::Io::WantWrite) &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd wait{pair[0], static_cast<short>(io == TlsStream::Io::WantRead ? POLLIN : POLLOUT),
                        0};
            ::poll(&wait, 1, 100);
            io = stream.Handshake();
        }
        outcome = {io == TlsStream::Io::Done, stream.verdict(), stream.error()};
    }
    ::close(pair[0]);
    server.join();
    return outcome;
}

// The file name the hashed folder gives a certificate: its subject's hash, ".0".
std::string HashedName(const std::string& pem) {
    FILE* file = std::fopen(pem.c_str(), "r");
    if (file == nullptr) return "missing";
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) return "unreadable";
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
    X509_free(certificate);
    return name;
}

class TlsTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestCertificates::Installed()) {
            GTEST_SKIP() << TestCertificates::kOpenssl << " is not installed (Debian package openssl)";
        }
        std::string error;
        certificates_ = TestCertificates::Shared(error);
        ASSERT_NE(certificates_, nullptr) << error;
    }

    enum class Where { Folder, Bundle, UserFile, Nowhere };

    // Trust paths with the authority at where, and a certificate of no use in the others, so
    // that the folder and the bundle are there whatever the case.
    TrustPaths PathsWith(Where where, bool folderExists = true) {
        const std::string authority = certificates_->AuthorityFile();
        const std::string unrelated = certificates_->WrongName().certificate;
        const std::string root = dir_.File("trust" + std::to_string(pathsMade_++));
        const std::string folder = root + "/certs";
        fs::create_directories(root);
        if (folderExists) {
            fs::create_directories(folder);
            const std::string inFolder = where == Where::Folder ? authority : unrelated;
            fs::copy_file(inFolder, folder + "/" + HashedName(inFolder));
        }
        fs::copy_file(where == Where::Bundle ? authority : unrelated, root + "/bundle.pem");
        return TrustPaths{.bundle = root + "/bundle.pem", .folders = folder};
    }
    static TlsSettings SettingsFor(Where where, bool acceptUnverified = false) {
        TlsSettings settings;
        if (where == Where::UserFile) settings.caFile = certificates_->AuthorityFile();
        settings.acceptUnverified = acceptUnverified;
        return settings;
    }

    static inline const TestCertificates* certificates_ = nullptr;
    test::TempDir dir_;
    int pathsMade_ = 0;
};

TEST_F(TlsTrustTest, EachSourceVouchesAsBeforeAndTheBundleIsReadOnlyWhenNeeded) {
    enum Shown { Valid, Expired, WrongName, UnknownIssuer };
    struct Case {
        const char* name;
        Where authority;
        Shown shown;
        bool acceptUnverified;
        TlsVerdict verdict;
        const char* problem;  // "" when it verifies
        bool bundleRead;
    };
    const Case cases[] = {
        {"authority in the folder", Where::Folder, Valid, false, TlsVerdict::Verified, "", false},
        {"authority in the user's file", Where::UserFile, Valid, false, TlsVerdict::Verified, "",
         false},
        {"authority only in the bundle", Where::Bundle, Valid, false, TlsVerdict::Verified, "",
         true},
        {"authority nowhere", Where::Nowhere, Valid, false, TlsVerdict::Refused, "unknown issuer",
         true},
        {"authority nowhere, accepted", Where::Nowhere, Valid, true, TlsVerdict::Unverified,
         "unknown issuer", true},
        {"expired, authority in the folder", Where::Folder, Expired, false, TlsVerdict::Refused,
         "expired", true},
        // The second verification, after the bundle, checks all the first did.
        {"expired, authority in the bundle", Where::Bundle, Expired, false, TlsVerdict::Refused,
         "expired", true},
        {"wrong name, authority in the bundle", Where::Bundle, WrongName, false,
         TlsVerdict::Refused, "name mismatch", true},
        {"wrong name, accepted", Where::Bundle, WrongName, true, TlsVerdict::Unverified,
         "name mismatch", true},
        {"other issuer, authority in the bundle", Where::Bundle, UnknownIssuer, false,
         TlsVerdict::Refused, "unknown issuer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto context = TlsContext::Create(SettingsFor(c.authority, c.acceptUnverified),
                                          PathsWith(c.authority), error);
        ASSERT_NE(context, nullptr) << error;
        EXPECT_FALSE(context->BundleRead());
        const CertificateFiles* files[] = {&certificates_->Valid(), &certificates_->Expired(),
                                           &certificates_->WrongName(),
                                           &certificates_->UnknownIssuer()};
        const Outcome outcome = Handshake(context, *files[c.shown]);
        EXPECT_EQ(outcome.verdict, c.verdict) << outcome.error;
        if (c.verdict != TlsVerdict::Verified) {
            EXPECT_EQ(outcome.error, c.problem);
        }
        // Refused in the handshake itself when the settings do not accept it.
        EXPECT_EQ(outcome.done, c.verdict != TlsVerdict::Refused) << outcome.error;
        EXPECT_EQ(context->BundleRead(), c.bundleRead);
    }
}

TEST_F(TlsTrustTest, WithoutAFolderTheBundleIsReadAtOnce) {
    std::string error;
    auto context = TlsContext::Create({}, PathsWith(Where::Bundle, false), error);
    ASSERT_NE(context, nullptr) << error;
    EXPECT_TRUE(context->BundleRead());
    EXPECT_EQ(Handshake(context, certificates_->Valid()).verdict, TlsVerdict::Verified);
}

TEST_F(TlsTrustTest, MissingBundleFailsOnlyTheCertificatesItWouldHaveVouchedFor) {
    std::string error;
    TrustPaths paths = PathsWith(Where::Folder);
    paths.bundle = dir_.File("no-such-bundle.pem");
    auto context = TlsContext::Create({}, paths, error);
    ASSERT_NE(context, nullptr) << error;
    EXPECT_EQ(Handshake(context, certificates_->UnknownIssuer()).error, "unknown issuer");
    EXPECT_EQ(Handshake(context, certificates_->Valid()).verdict, TlsVerdict::Verified);
}

// The connections of a retrieval that all find the bundle needed at the same time.
TEST_F(TlsTrustTest, ConnectionsNeedingTheBundleAtOnceAllVerify) {
    std::string error;
    auto context = TlsContext::Create({}, PathsWith(Where::Bundle), error);
    ASSERT_NE(context, nullptr) << error;
    std::vector<Outcome> outcomes(4);
    std::vector<std::thread> clients;
    for (Outcome& outcome : outcomes) {
        clients.emplace_back([&] { outcome = Handshake(context, certificates_->Valid()); });
    }
    for (std::thread& client : clients) client.join();
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.verdict, TlsVerdict::Verified) << outcome.error;
    }
}

}  // namespace
}  // namespace kvx
