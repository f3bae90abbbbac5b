#pragma once
// A certificate authority and server certificates for TLS tests, made with the openssl program
// in a temporary directory: one valid certificate for the loopback names, and the usual ways a
// certificate fails to verify.

#include <string>

#include "support/temp_dir.h"

namespace kvx::test {

struct CertificateFiles {
    std::string certificate;  // PEM
    std::string key;          // PEM, unencrypted
};

class TestCertificates {
public:
    static constexpr const char* kOpenssl = "/usr/bin/openssl";
    static bool Installed();

    // Makes the authority and every certificate below; false (error set) when openssl fails.
    bool Make(std::string& error);

    // One set for the whole test program, made on first use (openssl takes a while for each
    // certificate); nullptr, with error set, when it could not be made.
    static const TestCertificates* Shared(std::string& error);

    // The authority's certificate: the file a client trusts.
    std::string AuthorityFile() const { return dir_.File("ca.pem"); }
    // For localhost, 127.0.0.1 and ::1, signed by the authority.
    const CertificateFiles& Valid() const { return valid_; }
    // The same names, its validity over.
    const CertificateFiles& Expired() const { return expired_; }
    // Signed by the authority for wrong.example only.
    const CertificateFiles& WrongName() const { return wrongName_; }
    // For the loopback names, signed by an authority nobody trusts.
    const CertificateFiles& UnknownIssuer() const { return unknownIssuer_; }
    // For the loopback names, signed by its own key.
    const CertificateFiles& SelfSigned() const { return selfSigned_; }

private:
    bool MakeAuthority(const std::string& name, std::string& error);
    bool MakeServer(const std::string& name, const std::string& authority,
                    const std::string& altNames, const std::string& days, CertificateFiles& out,
                    std::string& error);
    bool MakeSelfSigned(CertificateFiles& out, std::string& error);

    TempDir dir_;
    CertificateFiles valid_, expired_, wrongName_, unknownIssuer_, selfSigned_;
};

}  // namespace kvx::test
