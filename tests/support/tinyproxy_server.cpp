#include "support/tinyproxy_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/server_process.h"

namespace kvx::test {

bool TinyproxyServer::Installed() { return ::access(kBinary, X_OK) == 0; }

TinyproxyServer::TinyproxyServer() {
    // Run as nobody, tinyproxy must still read its configuration and write its log in here.
    ::chmod(dir_.path().c_str(), 0777);
}

TinyproxyServer::~TinyproxyServer() { Stop(); }

void TinyproxyServer::AddDirectives(const std::string& text) { directives_ += text + "\n"; }

std::string TinyproxyServer::Log() const {
    return ReadTextFile(dir_.File("startup.log")) + ReadTextFile(dir_.File("tinyproxy.log"));
}

void TinyproxyServer::WriteConfig() const {
    std::string conf;
    if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    conf += "Port " + std::to_string(port_) + "\n";
    conf += "Listen 127.0.0.1\n";
    conf += "Allow 127.0.0.1\n";
    conf += "Timeout 30\n";
    conf += "MaxClients 16\n";
    conf += "LogFile \"" + dir_.File("tinyproxy.log") + "\"\n";
    conf += "LogLevel Info\n";
    conf += "PidFile \"" + dir_.File("tinyproxy.pid") + "\"\n";
    // Whatever URL a test gets wrong, the proxy forwards to 127.0.0.1 only.
    conf += "Filter \"" + dir_.File("filter") + "\"\n";
    conf += "FilterType ere\n";
    conf += "FilterDefaultDeny Yes\n";
    conf += directives_;
    WriteWorldReadable(dir_.File("filter"), "^127\\.0\\.0\\.1$\n");
    WriteWorldReadable(dir_.File("tinyproxy.conf"), conf);
}

bool TinyproxyServer::Start(std::string& error) {
    return StartOnFreePort(
        port_, [this](std::string& e) { return StartOnce(e); }, [this] { return Log(); }, "in use",
        error);
}

bool TinyproxyServer::StartOnce(std::string& error) {
    WriteConfig();
    ::unlink(dir_.File("startup.log").c_str());
    ::unlink(dir_.File("tinyproxy.log").c_str());
    // As root it is started as nobody already: switching users itself would cost it the signal
    // that ends it with the test process.
    std::optional<Credentials> runAs;
    if (::geteuid() == 0) runAs = NobodyCredentials();
    pid_ = SpawnServer(kBinary, {"tinyproxy", "-d", "-c", dir_.File("tinyproxy.conf")},
                       dir_.File("startup.log"), runAs);
    return AwaitServerStart(
        "tinyproxy", pid_, port_, [this] { return Log(); }, error);
}

void TinyproxyServer::Stop() { StopServer(pid_); }

}  // namespace kvx::test
