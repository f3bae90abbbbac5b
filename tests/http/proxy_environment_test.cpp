#include "http/proxy_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kvx {
namespace {

TEST(ProxyEnvironment, VariablesByTheSiteScheme) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        std::string site;
        std::string expected;  // "host:port login:password", "" for none, "!" for a warning
    };
    const Case cases[] = {
        {"lower case", {{"http_proxy", "http://p.lan:3128/"}}, "http://h/x", "p.lan:3128 :"},
        {"capitals", {{"HTTP_PROXY", "p.lan:8080"}}, "http://h/x", "p.lan:8080 :"},
        {"lower case first", {{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}}, "http://h/x", "a:1 :"},
        {"no port", {{"http_proxy", "p.lan"}}, "http://h/x", "p.lan:1080 :"},
        {"login",
         {{"http_proxy", "http://an%40na:p%3Aw@p.lan:3128"}},
         "http://h/x",
         "p.lan:3128 an@na:p:w"},
        {"https site", {{"http_proxy", "a:1"}, {"https_proxy", "s:2"}}, "https://h/x", "s:2 :"},
        {"https site without its variable", {{"http_proxy", "a:1"}}, "https://h/x", ""},
        {"no_proxy names the host",
         {{"http_proxy", "a:1"}, {"no_proxy", "x.org, h"}},
         "http://h/x",
         ""},
        {"no_proxy names the domain",
         {{"http_proxy", "a:1"}, {"NO_PROXY", ".example.com"}},
         "http://img.example.com/x",
         ""},
        {"no_proxy is no suffix match",
         {{"http_proxy", "a:1"}, {"no_proxy", "ample.com"}},
         "http://example.com/x",
         "a:1 :"},
        {"no_proxy with empty entries",
         {{"http_proxy", "a:1"}, {"no_proxy", ",, ,:80,h:8080"}},
         "http://h/x",
         ""},
        {"no_proxy star", {{"http_proxy", "a:1"}, {"no_proxy", "*"}}, "http://h/x", ""},
        {"CGI ignores the capitals",
         {{"HTTP_PROXY", "evil:1"}, {"REQUEST_METHOD", "GET"}},
         "http://h/x",
         ""},
        {"socks is not spoken", {{"http_proxy", "socks5://p:1080"}}, "http://h/x", "!"},
        {"bad port", {{"http_proxy", "p:99999"}}, "http://h/x", "!"},
        {"nothing", {}, "http://h/x", ""},
    };
    for (const Case& c : cases) {
        std::string warning;
        auto getenv = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::optional<EnvironmentProxy> proxy = ProxyFromEnvironment(c.site, getenv, &warning);
        std::string got = proxy ? proxy->host + ":" + std::to_string(proxy->port) + " " +
                                      proxy->login + ":" + proxy->password
                                : (warning.empty() ? "" : "!");
        EXPECT_EQ(got, c.expected) << c.name << " (warning: " << warning << ")";
    }
}

}  // namespace
}  // namespace kvx
