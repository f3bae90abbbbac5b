/*
 * Builds a complete server directory and runs the system's Apache on it as a child process. Start
 * writes the parts that do not depend on the port, then passes StartOnce to StartOnFreePort, which
 * may need more than one attempt. StartOnce therefore writes the configuration each time, with the
 * current port_, before it spawns the server and waits for it. AddFile and UseTls just record what
 * to serve, so they must come before Start. Stop and the destructor both end the process held in
 * pid_.
 */
#include "support/apache_server.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/server_process.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

// Pairs of a module's name and its file in kModuleDir. Installed tests for the same list that
// WriteConfig loads, so a module added here reaches both. The two modules for TLS are named in
// WriteConfig, as they are loaded just when a certificate is set.
const char* const kModules[][2] = {
    {"mpm_prefork_module", "mod_mpm_prefork.so"}, {"authn_core_module", "mod_authn_core.so"},
    {"authn_file_module", "mod_authn_file.so"},   {"authz_core_module", "mod_authz_core.so"},
    {"authz_user_module", "mod_authz_user.so"},   {"auth_basic_module", "mod_auth_basic.so"},
    {"auth_digest_module", "mod_auth_digest.so"},
};

// Returns raw bytes, 20 for SHA-1 and 16 for MD5. They may contain NUL, so the string is built
// from the reported length.
std::string Digest(const EVP_MD* md, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned: a negative char would give a negative index into digits.
    // 0xAF becomes "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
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
    // The 20 bytes of a SHA-1 digest become 28 Base64 characters and a closing NUL, which fits in
    // 64. The returned count leaves out the NUL.
    int n = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(sha.data()),
                            static_cast<int>(sha.size()));
    return user + ":{SHA}" + std::string(reinterpret_cast<char*>(encoded), n) + "\n";
}

std::string ApacheServer::HtdigestLine(const std::string& user, const std::string& realm,
                                       const std::string& password) {
    // The realm is part of the hash, so it must equal the AuthName of the digest area. Both come
    // from realm_; if they differed, correct passwords would be refused.
    return user + ":" + realm + ":" + Hex(Digest(EVP_md5(), user + ":" + realm + ":" + password)) +
           "\n";
}

ApacheServer::ApacheServer(std::string realm, std::vector<ApacheAccount> accounts)
    : realm_(std::move(realm)), accounts_(std::move(accounts)) {}

ApacheServer::~ApacheServer() { Stop(); }

void ApacheServer::AddFile(const std::string& relativePath, const std::string& bytes) {
    files_.emplace_back(relativePath, bytes);
}

void ApacheServer::UseTls(const std::string& certificate, const std::string& key) {
    certificate_ = certificate;
    key_ = key;
}

std::string ApacheServer::ErrorLog() const {
    // The startup log comes first because it holds output from before Apache opens its own error
    // log.
    return ReadTextFile(dir_.File("startup.log")) + ReadTextFile(dir_.File("error.log"));
}

void ApacheServer::WriteConfig() const {
    const std::string d = dir_.path();
    std::string conf = "ServerRoot \"" + d + "\"\n";
    // Listening on the loopback address keeps the server out of reach of other machines.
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
    if (!certificate_.empty()) {
        conf += std::string("LoadModule ssl_module ") + kModuleDir + "/mod_ssl.so\n";
        conf += std::string("LoadModule socache_shmcb_module ") + kModuleDir +
                "/mod_socache_shmcb.so\n";
        conf += "SSLEngine on\n";
        conf += "SSLCertificateFile \"" + certificate_ + "\"\n";
        conf += "SSLCertificateKeyFile \"" + key_ + "\"\n";
        conf += "SSLSessionCache \"shmcb:" + d + "/run/ssl_cache(65536)\"\n";
    }
    conf += "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\nMaxRequestWorkers 4\n";
    conf += "DocumentRoot \"" + d + "/htdocs\"\n";
    // Opens the whole document root. The Location sections below are merged after Directory
    // sections, so their Require lines replace this one for the two protected paths.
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
    WriteWorldReadable(dir_.File("apache.conf"), conf);
}

bool ApacheServer::Start(std::string& error) {
    ::chmod(dir_.path().c_str(), 0755);
    // The runtime directory named in the configuration must exist before the server is spawned.
    fs::create_directories(dir_.File("run"));
    ::chmod(dir_.File("run").c_str(), 0755);
    std::string basic, digest;
    for (const ApacheAccount& a : accounts_) {
        basic += HtpasswdShaLine(a.user, a.password);
        digest += HtdigestLine(a.user, realm_, a.password);
    }
    WriteWorldReadable(dir_.File("basic.passwd"), basic);
    WriteWorldReadable(dir_.File("digest.passwd"), digest);
    for (const auto& [path, bytes] : files_) WriteWorldReadable(dir_.File("htdocs/" + path), bytes);
    // Workers that run as another user need the execute bit on every directory along a path, or
    // readable files inside stay out of reach. The iterator does not yield htdocs itself, so that
    // one is set separately afterwards.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.File("htdocs"))) {
        if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
    }
    ::chmod(dir_.File("htdocs").c_str(), 0755);

    // The quoted text is what the log shows when the port is already in use, which tells a lost
    // race for the port from a real startup error.
    return StartOnFreePort(
        port_, [this](std::string& e) { return StartOnce(e); }, [this] { return ErrorLog(); },
        "Address already in use", error);
}

bool ApacheServer::StartOnce(std::string& error) {
    WriteConfig();
    const std::string conf = dir_.File("apache.conf");
    const std::string startupLog = dir_.File("startup.log");

    // A fresh log for each attempt: the spawn appends to it.
    ::unlink(startupLog.c_str());
    // With -DFOREGROUND the parent does not detach, so pid_ remains the PID of the running server
    // and Stop reaches the right process.
    pid_ = SpawnServer(kBinary, {"apache2", "-d", dir_.path(), "-f", conf, "-DFOREGROUND"},
                       startupLog);
    return AwaitServerStart(
        "apache2", pid_, port_, [this] { return ErrorLog(); }, error);
}

// A graceful stop first (the parent ends its children), then the whole group by force.
void ApacheServer::Stop() { StopServer(pid_, std::chrono::seconds(10)); }

}  // namespace kvx::test
