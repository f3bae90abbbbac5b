#include "support/apache_server.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/server_process.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kModules[][2] = {
    {"mpm_prefork_module", "mod_mpm_prefork.so"}, {"authn_core_module", "mod_authn_core.so"},
    {"authn_file_module", "mod_authn_file.so"},   {"authz_core_module", "mod_authz_core.so"},
    {"authz_user_module", "mod_authz_user.so"},   {"auth_basic_module", "mod_auth_basic.so"},
    {"auth_digest_module", "mod_auth_digest.so"},
};

std::string Digest(const EVP_MD* md, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void WriteReadable(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFileBytes(path, bytes);
    ::chmod(path.c_str(), 0644);
}

}  // namespace

bool ApacheServer::Installed() {
    if (::access(kBinary, X_OK) != 0) return false;
    for (const auto& module : kModules) {
        if (::access((std::string(kModuleDir) + "/" + module[1]).c_str(), R_OK) != 0) return false;
    }
    return true;
}

std::string ApacheServer::HtpasswdShaLine(const std::string& user, const std::string& password) {
    std::string sha = Digest(EVP_sha1(), password);
    unsigned char encoded[64];
    int n = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(sha.data()),
                            static_cast<int>(sha.size()));
    return user + ":{SHA}" + std::string(reinterpret_cast<char*>(encoded), n) + "\n";
}

std::string ApacheServer::HtdigestLine(const std::string& user, const std::string& realm,
                                       const std::string& password) {
    return user + ":" + realm + ":" + Hex(Digest(EVP_md5(), user + ":" + realm + ":" + password)) +
           "\n";
}

ApacheServer::ApacheServer(std::string realm, std::vector<ApacheAccount> accounts)
    : realm_(std::move(realm)), accounts_(std::move(accounts)) {}

ApacheServer::~ApacheServer() { Stop(); }

void ApacheServer::AddFile(const std::string& relativePath, const std::string& bytes) {
    files_.emplace_back(relativePath, bytes);
}

std::string ApacheServer::ErrorLog() const {
    std::string log;
    for (const char* name : {"startup.log", "error.log"}) {
        std::ifstream in(dir_.File(name), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(in), {});
    }
    return log;
}

void ApacheServer::WriteConfig() const {
    const std::string d = dir_.path();
    std::string conf = "ServerRoot \"" + d + "\"\n";
    conf += "Listen 127.0.0.1:" + std::to_string(port_) + "\n";
    conf += "ServerName 127.0.0.1\n";
    // Apache refuses to serve as root; its children take this user, which must read the files.
    if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    conf += "PidFile \"" + d + "/apache.pid\"\n";
    conf += "ErrorLog \"" + d + "/error.log\"\n";
    conf += "LogLevel info\n";
    conf += "DefaultRuntimeDir \"" + d + "/run\"\n";
    for (const auto& module : kModules) {
        conf += std::string("LoadModule ") + module[0] + " " + kModuleDir + "/" + module[1] + "\n";
    }
    conf += "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\nMaxRequestWorkers 4\n";
    conf += "DocumentRoot \"" + d + "/htdocs\"\n";
    conf += "<Directory \"" + d + "/htdocs\">\n    Require all granted\n</Directory>\n";
    conf +=
        "<Location \"/basic/\">\n"
        "    AuthType Basic\n"
        "    AuthName \"" +
        realm_ +
        "\"\n"
        "    AuthBasicProvider file\n"
        "    AuthUserFile \"" +
        d +
        "/basic.passwd\"\n"
        "    Require valid-user\n"
        "</Location>\n";
    conf +=
        "<Location \"/digest/\">\n"
        "    AuthType Digest\n"
        "    AuthName \"" +
        realm_ +
        "\"\n"
        "    AuthDigestProvider file\n"
        "    AuthDigestAlgorithm MD5\n"
        "    AuthDigestQop auth\n"
        "    AuthDigestDomain /digest/\n"
        "    AuthUserFile \"" +
        d +
        "/digest.passwd\"\n"
        "    Require valid-user\n"
        "</Location>\n";
    WriteReadable(dir_.File("apache.conf"), conf);
}

bool ApacheServer::Start(std::string& error) {
    ::chmod(dir_.path().c_str(), 0755);
    fs::create_directories(dir_.File("run"));
    ::chmod(dir_.File("run").c_str(), 0755);
    std::string basic, digest;
    for (const ApacheAccount& a : accounts_) {
        basic += HtpasswdShaLine(a.user, a.password);
        digest += HtdigestLine(a.user, realm_, a.password);
    }
    WriteReadable(dir_.File("basic.passwd"), basic);
    WriteReadable(dir_.File("digest.passwd"), digest);
    for (const auto& [path, bytes] : files_) WriteReadable(dir_.File("htdocs/" + path), bytes);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.File("htdocs"))) {
        if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    }
    ::chmod(dir_.File("htdocs").c_str(), 0755);

    // Another process may take the port between the probe and the server's bind.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (StartOnce(error)) return true;
        if (ErrorLog().find("Address already in use") == std::string::npos) return false;
    }
    return false;
}

bool ApacheServer::StartOnce(std::string& error) {
    port_ = FreeLoopbackPort();
    if (port_ == 0) {
        error = "no free loopback port";
        return false;
    }
    WriteConfig();
    const std::string conf = dir_.File("apache.conf");
    const std::string startupLog = dir_.File("startup.log");

    pid_t pid = ::fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Its own process group, so that Stop reaches the children if the parent is stuck; and
        // a test binary that dies takes the server with it.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int log = ::open(startupLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        const char* argv[] = {"apache2",      "-d",   dir_.path().c_str(), "-f", conf.c_str(),
                              "-DFOREGROUND", nullptr};
        ::execv(kBinary, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    pid_ = pid;

    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "apache2 ended at start-up:\n" + ErrorLog();
            return false;
        }
        if (AcceptsOnLoopback(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    error = "apache2 did not accept connections within 15 s:\n" + ErrorLog();
    return false;
}

void ApacheServer::Stop() {
    if (pid_ <= 0) return;
    // A graceful stop first (the parent ends its children), then the whole group by force.
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace kvx::test
