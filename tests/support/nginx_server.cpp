/*
 * Tests collect settings in members, and nothing reaches nginx until Start turns them into
 * nginx.conf and launches the program. Each launch attempt goes through StartOnce, which writes
 * the configuration afresh around the current port_, spawns the server and waits for it to accept.
 * The child's pid is kept in pid_ for Stop. Logs, served files and configuration share dir_, so
 * the log readers and Start's retry check work on plain files there.
 */
#include "support/nginx_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "support/server_process.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool NginxServer::Installed() { return ::access(kBinary, X_OK) == 0; }

NginxServer::NginxServer() {
    // The workers run as nobody when the tests run as root; they must reach the files.
    ::chmod(dir_.path().c_str(), 0755);
    fs::create_directories(DocumentRoot());
    ::chmod(DocumentRoot().c_str(), 0755);
}

// This body runs before the members are destroyed, so nginx is stopped while dir_ still exists.
NginxServer::~NginxServer() { Stop(); }

void NginxServer::AddFile(const std::string& relativePath, const std::string& bytes,
                          time_t modified) {
    const std::string path = DocumentRoot() + "/" + relativePath;
    WriteWorldReadable(path, bytes);
    // WriteWorldReadable leaves folder modes alone, so each folder between the file and the root
    // is opened here. For "img/a/cat.jpg" the loop visits htdocs/img/a and htdocs/img, then ends
    // at htdocs, whose path is no longer than the root's.
    for (fs::path p = fs::path(path).parent_path(); p.string().size() > DocumentRoot().size();
         p = p.parent_path()) {
        ::chmod(p.c_str(), 0755);
    }
    if (modified != 0) {
        timespec times[2] = {{modified, 0}, {modified, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

std::string NginxServer::AddPrivateFile(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    WriteWorldReadable(path, bytes);
    return path;
}

void NginxServer::AddServerDirectives(const std::string& text) { directives_ += text + "\n"; }

void NginxServer::AddHttpDirectives(const std::string& text) { httpDirectives_ += text + "\n"; }

// A non-empty certificate_ is the switch to TLS: WriteConfig and UrlAt both test it.
void NginxServer::UseTls(const std::string& certificate, const std::string& key) {
    certificate_ = certificate;
    key_ = key;
}

void NginxServer::AlsoListenOnIpv6() { ipv6_ = true; }

std::string NginxServer::Url(const std::string& path) const { return UrlAt("127.0.0.1", path); }

// port_ stays 0 until Start picks one, so a URL built earlier does not lead to the server.
std::string NginxServer::UrlAt(const std::string& host, const std::string& path) const {
    return (certificate_.empty() ? "http://" : "https://") + host + ":" + std::to_string(port_) +
           path;
}

std::string NginxServer::AccessLog() const {
    // nginx logs a request just after its last byte went out: a client that stops reading at the
    // body's length (a kept connection) can be done first. Read once the log has stood still.
    std::string log = ReadTextFile(dir_.File("access.log"));
    // At most 40 waits of 25 ms, about one second. Two equal reads end it early, also when both
    // are empty; a log that keeps growing yields the latest read.
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::string again = ReadTextFile(dir_.File("access.log"));
        if (again == log) break;
        log = std::move(again);
    }
    return log;
}

// startup.log holds what the process printed itself, error.log what nginx logged. Both are joined
// because a failed bind must be found here for Start to retry.
std::string NginxServer::ErrorLog() const {
    return ReadTextFile(dir_.File("startup.log")) + ReadTextFile(dir_.File("error.log"));
}

void NginxServer::WriteConfig() const {
    const std::string d = dir_.path();
    std::string conf;
    if (::geteuid() == 0) conf += "user nobody nogroup;\n";
    conf += "worker_processes 1;\n";
    conf += "pid " + d + "/nginx.pid;\n";
    conf += "error_log " + d + "/error.log info;\n";
    conf += "events { worker_connections 64; }\n";
    conf += "http {\n";
    conf +=
        "    types { text/html html htm; image/jpeg jpg jpeg; image/png png; image/gif gif; "
        "text/plain txt; }\n";
    conf += "    default_type application/octet-stream;\n";
    conf +=
        "    log_format peers '$status \"$request\" range=\"$http_range\" via=\"$http_via\" "
        "enc=\"$sent_http_content_encoding\" bytes=$body_bytes_sent tls=$ssl_protocol "
        "reused=$ssl_session_reused conn=$connection proxyauth=\"$http_proxy_authorization\" t=$msec';\n";
    conf += "    access_log " + d + "/access.log peers;\n";
    // nginx creates these last folders but not their parent, which is why Start makes "temp"
    // first.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += std::string("    ") + temp + "_temp_path " + d + "/temp/" + temp + ";\n";
    }
    conf += "    keepalive_timeout 5;\n";
    conf += httpDirectives_;
    conf += "    server {\n";
    const std::string tls = certificate_.empty() ? "" : " ssl";
    conf += "        listen 127.0.0.1:" + std::to_string(port_) + tls + ";\n";
    if (ipv6_) conf += "        listen [::1]:" + std::to_string(port_) + tls + ";\n";
    if (!certificate_.empty()) {
        conf += "        ssl_certificate " + certificate_ + ";\n";
        conf += "        ssl_certificate_key " + key_ + ";\n";
        conf += "        ssl_protocols " + tlsProtocols_ + ";\n";
        conf += "        ssl_session_cache shared:kvx:1m;\n";
    }
    conf += "        server_name 127.0.0.1;\n";
    conf += "        root " + DocumentRoot() + ";\n";
    conf += directives_;
    conf += "    }\n";
    conf += "}\n";
    WriteWorldReadable(dir_.File("nginx.conf"), conf);
}

// port_ goes in by reference, so the port picked for an attempt is the one StartOnce writes into
// the configuration.
bool NginxServer::Start(std::string& error) {
    fs::create_directories(dir_.File("temp"));
    return StartOnFreePort(
        port_, [this](std::string& e) { return StartOnce(e); }, [this] { return ErrorLog(); },
        "Address already in use", error);
}

bool NginxServer::StartOnce(std::string& error) {
    // The port may differ from the last attempt's. The old logs are removed because an earlier
    // "Address already in use" would otherwise be taken for this attempt's result.
    WriteConfig();
    ::unlink(dir_.File("startup.log").c_str());
    ::unlink(dir_.File("error.log").c_str());
    const std::string d = dir_.path();
    // With "daemon off;" the spawned process remains the nginx master, so pid_ names the process
    // to wait for and stop. A daemonizing nginx would exit at once and leave the server under
    // another pid.
    pid_ = SpawnServer(kBinary,
                       {"nginx", "-p", d + "/", "-c", d + "/nginx.conf", "-e", d + "/error.log",
                        "-g", "daemon off;"},
                       dir_.File("startup.log"));
    return AwaitServerStart(
        "nginx", pid_, port_, [this] { return ErrorLog(); }, error);
}

void NginxServer::Stop() { StopServer(pid_); }

}  // namespace kvx::test
