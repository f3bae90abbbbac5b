/*
 * Each certificate comes from running openssl as a child process, with files in dir_ named after
 * the certificate. Make creates the two authorities first, because MakeServer signs with the .pem
 * and .key files they leave behind. Every run appends to one openssl.log, whose text is added to
 * error when a step fails. Shared wraps a single Make for the whole process.
 */
#include "support/test_certificates.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "support/server_process.h"

namespace kvx::test {
namespace {

// In the last entry "IP:" is the type and "::1" the address.
constexpr const char* kLoopbackNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

// Runs openssl with the arguments (no shell), its output into log; true when it exits with 0.
bool RunOpenssl(const std::vector<std::string>& args, const std::string& log) {
    // argv points into the strings of all, so all must be complete before the pointers are taken:
    // a later insertion could move the strings. execv needs the closing null pointer.
    std::vector<char*> argv;
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    // The child sends stdout and stderr to the log and leaves through _exit if execv fails, so it
    // never returns into the test program or runs its exit handlers. Status 127 then reaches the
    // parent as a failure.
    if (pid == 0) {
        FILE* out = std::freopen(log.c_str(), "a", stdout);
        if (out != nullptr) ::dup2(::fileno(stdout), STDERR_FILENO);
        // Any prompt from openssl meets end of file instead of waiting on the terminal.
        std::freopen("/dev/null", "r", stdin);
        ::execv(TestCertificates::kOpenssl, argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool TestCertificates::Installed() { return ::access(kOpenssl, X_OK) == 0; }

// -x509 makes req issue a self-signed certificate directly, and -nodes leaves the key unencrypted,
// so later signing needs no passphrase.
bool TestCertificates::MakeAuthority(const std::string& name, std::string& error) {
    if (RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", dir_.File(name + ".key"), "-out", dir_.File(name + ".pem"),
                    "-days", "30", "-subj", "/CN=Korvexambler test " + name},
                   dir_.File("openssl.log"))) {
        return true;
    }
    error = "openssl could not make the authority " + name + ":\n" +
            ReadTextFile(dir_.File("openssl.log"));
    return false;
}

bool TestCertificates::MakeServer(const std::string& name, const std::string& authority,
                                  const std::string& altNames, const std::string& days,
                                  CertificateFiles& out, std::string& error) {
    // The alternative names go through an extension file because the signing step takes them from
    // there, not from the request.
    const std::string request = dir_.File(name + ".csr");
    const std::string extensions = dir_.File(name + ".ext");
    WriteWorldReadable(extensions, "subjectAltName=" + altNames + "\n");
    out.certificate = dir_.File(name + ".pem");
    out.key = dir_.File(name + ".key");
    const std::string log = dir_.File("openssl.log");
    // The first run makes the key and a signing request, the second has the authority sign it; &&
    // skips signing when there is no request. For "valid" and "ca", valid.csr is signed with
    // ca.key into valid.pem.
    bool ok = RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", out.key, "-out", request, "-subj",
                          "/CN=" + name + ".korvexambler.test"},
                         log) &&
              RunOpenssl({"x509", "-req", "-in", request, "-CA", dir_.File(authority + ".pem"),
                          "-CAkey", dir_.File(authority + ".key"), "-CAcreateserial", "-out",
                          out.certificate, "-days", days, "-extfile", extensions},
                         log);
    if (!ok) {
        error = "openssl could not make the certificate " + name + ":\n" + ReadTextFile(log);
        return false;
    }
    // Servers that drop to nobody read them.
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(out.key.c_str(), 0644);
    ::chmod(out.certificate.c_str(), 0644);
    return true;
}

// One run suffices because no authority takes part, so -addext can supply the names directly. The
// folder's own mode is not set here; in Make, the earlier MakeServer calls have already opened it.
bool TestCertificates::MakeSelfSigned(CertificateFiles& out, std::string& error) {
    out.certificate = dir_.File("selfsigned.pem");
    out.key = dir_.File("selfsigned.key");
    const std::string log = dir_.File("openssl.log");
    if (!RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", out.key, "-out", out.certificate, "-days", "30", "-subj",
                     "/CN=selfsigned.korvexambler.test", "-addext",
                     std::string("subjectAltName=") + kLoopbackNames},
                    log)) {
        error = "openssl could not make the self-signed certificate:\n" + ReadTextFile(log);
        return false;
    }
    ::chmod(out.key.c_str(), 0644);
    ::chmod(out.certificate.c_str(), 0644);
    return true;
}

// The statics are initialized in this order, so made can use the two before it, and concurrent
// first callers wait for it. A failure is kept too: later calls return nullptr with the same error
// and do not run openssl again.
const TestCertificates* TestCertificates::Shared(std::string& error) {
    static std::string madeError;
    static TestCertificates certificates;
    static const bool made = certificates.Make(madeError);
    error = madeError;
    return made ? &certificates : nullptr;
}

// The chain stops at the first failure, leaving that step's message in error. "ca" must match the
// file name in AuthorityFile. The comma expression ends in true, so the chmod result does not
// affect the outcome.
bool TestCertificates::Make(std::string& error) {
    // -days -1 ends the validity a day before it starts: expired from the first moment.
    return MakeAuthority("ca", error) && MakeAuthority("stranger", error) &&
           MakeServer("valid", "ca", kLoopbackNames, "30", valid_, error) &&
           MakeServer("expired", "ca", kLoopbackNames, "-1", expired_, error) &&
           MakeServer("wrongname", "ca", "DNS:wrong.example", "30", wrongName_, error) &&
           MakeServer("unknownissuer", "stranger", kLoopbackNames, "30", unknownIssuer_, error) &&
           MakeSelfSigned(selfSigned_, error) && (::chmod(AuthorityFile().c_str(), 0644), true);
}

}  // namespace kvx::test
