// check-request: the report of the request page's Check button for settings given on the
// command line.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_app.h"
#include "cli/project_options.h"
#include "engine/request_check.h"
#include "model/project.h"
#include "model/request_presets.h"
#include "platform/settings_store.h"

namespace kvx::cli {
namespace {

// A text option with its switch: "--NAME TEXT" turns the field on with that contents,
// "--no-NAME" turns it off.
struct FieldOption {
    std::string text;
    bool offFlag = false;
    // Both pointers stay null until Add has run, and Apply dereferences them unchecked, so Add
    // comes first. The CLI::App owns the options.
    CLI::Option* on = nullptr;
    CLI::Option* off = nullptr;

    // CLI11 keeps references to text and offFlag and writes them while parsing, so this object
    // must neither move nor die before the parse is over.
    void Add(CLI::App& cmd, const std::string& name, const std::string& what) {
        on = cmd.add_option("--" + name, text, "Send " + what + " with TEXT")->type_name("TEXT");
        off = cmd.add_flag("--no-" + name, offFlag, "Do not send " + what);
        on->excludes(off);
    }
    void Apply(bool& send, std::string& contents) const {
        // Tests whether the option was given, not what text holds. With neither switch given, both
        // arguments keep what the preset put there.
        if (on->count()) {
            send = true;
            contents = text;
        }
        // Only the switch changes; the contents stay as they were.
        if (off->count()) send = false;
    }
};

struct CheckRequestOptions {
    int32_t preset = PRESET_MSIE_6;
    // Stays empty unless --http is given; RunCheckRequest then matches neither version and leaves
    // the preset's in place.
    std::string http;
    // These flags are just storage for CLI11 to bind to; RunCheckRequest asks the Option pointers
    // for their count instead.
    bool hostFlag = false, noHostFlag = false;
    bool autoRefererFlag = false, noAutoRefererFlag = false, noProxyFlag = false;
    CLI::Option* host = nullptr;
    CLI::Option* noHost = nullptr;
    FieldOption connection, userAgent, accept, acceptLanguage, acceptEncoding, cookie;
    std::string referer;
    CLI::Option* refererOpt = nullptr;
    CLI::Option* autoReferer = nullptr;
    CLI::Option* noAutoReferer = nullptr;
    std::string proxy;
    CLI::Option* proxyOpt = nullptr;
    CLI::Option* noProxy = nullptr;
};

// BuildRequestCheckReport takes no arguments, so the settings reach it through the globals
// CurrentProject and CurrentPreferences, which must be complete before that call. A proxy that
// cannot be parsed returns before either is touched.
int RunCheckRequest(const CheckRequestOptions& o, CliStreams& io) {
    std::optional<Endpoint> proxy;
    if (o.proxyOpt->count()) {
        proxy = ParseProxyOption(o.proxy, io.err);
        if (!proxy) return kExitUsage;
    }

    // A new project's request fields (the MSIE 6.0 preset, no cookie), then the options.
    CurrentProject = Project{};
    Project& p = CurrentProject;
    // The preset goes first so that single options win over it: "--preset 0 --user-agent X" ends
    // with SendUserAgent true and UserAgent "X", whatever the preset chose.
    ApplyRequestPreset(p, o.preset);
    if (o.http == "1.0") p.HttpVersion = 0;
    if (o.http == "1.1") p.HttpVersion = 1;
    if (o.host->count()) p.SendHost = true;
    if (o.noHost->count()) p.SendHost = false;
    o.connection.Apply(p.SendConnection, p.ConnectionValue);
    o.userAgent.Apply(p.SendUserAgent, p.UserAgent);
    o.accept.Apply(p.SendAccept, p.Accept);
    o.acceptLanguage.Apply(p.SendAcceptLanguage, p.AcceptLanguage);
    o.acceptEncoding.Apply(p.SendAcceptEncoding, p.AcceptEncoding);
    o.cookie.Apply(p.SendCookie, p.Cookie);
    if (o.refererOpt->count()) {
        // As the request page does: the fixed referrer is sent whenever its text is not empty.
        p.Referer = o.referer;
        p.SendReferer = !o.referer.empty();
    }
    if (o.autoReferer->count()) p.AutoReferer = true;
    if (o.noAutoReferer->count()) p.AutoReferer = false;

    // The stored proxy preferences hold unless the command line names or refuses a proxy.
    SettingsStore::LoadUserPreferences(CurrentPreferences);
    // Has to follow the load, which would otherwise put the stored proxy back over the one from
    // the command line. An empty proxy with a false last argument means neither option was given.
    ApplyProxyOptions(CurrentPreferences, proxy, o.noProxy->count() > 0);

    RequestCheckReport report = BuildRequestCheckReport();
    io.out << TerminalLines(report.text) << "\n";
    return report.warned ? kExitFailure : kExitOk;
}

}  // namespace

void AddCheckRequestCommand(CLI::App& app, CliContext& ctx) {
    // Shared because the options are bound to its members and read again after this function has
    // returned; the callback and the action each hold a reference that keeps it alive.
    auto o = std::make_shared<CheckRequestOptions>();
    CLI::App* cmd = app.add_subcommand("check-request",
                                       "Print two sample requests for the request settings given");
    cmd->footer(
        "The Check report: two sample requests for the request settings given. The settings "
        "start from a new project's (the MSIE 6.0 preset, no cookie) and the stored proxy "
        "preferences. Exit status 0 when the request seems OK, 1 with warnings, 2 for usage "
        "errors.");
    cmd->add_option("--preset", o->preset,
                    "Start from preset N: 0 No fields, 1 Minimum, 2 MSIE 6.0, 3 Opera 7.52 "
                    "(other numbers give 3)")
        ->type_name("N");
    cmd->add_option("--http", o->http, "HTTP version of the request line")
        ->check(CLI::IsMember({"1.0", "1.1"}))
        ->type_name("1.0|1.1");
    o->host = cmd->add_flag("--host", o->hostFlag, "Send the Host field");
    o->noHost = cmd->add_flag("--no-host", o->noHostFlag, "Do not send the Host field");
    // Giving both is a parse error, which RunCli turns into kExitUsage, so the order in which
    // RunCheckRequest tests the pair does not matter.
    o->host->excludes(o->noHost);
    o->connection.Add(*cmd, "connection", "the Connection (Proxy-Connection) field");
    o->userAgent.Add(*cmd, "user-agent", "the User-Agent field");
    o->accept.Add(*cmd, "accept", "the Accept field");
    o->acceptLanguage.Add(*cmd, "accept-language", "the Accept-Language field");
    o->acceptEncoding.Add(*cmd, "accept-encoding", "the Accept-Encoding field");
    o->cookie.Add(*cmd, "cookie", "the Cookie field");
    o->refererOpt =
        cmd->add_option("--referer", o->referer, "Fixed Referer for HTML pages (empty: none)")
            ->type_name("TEXT");
    o->autoReferer =
        cmd->add_flag("--auto-referer", o->autoRefererFlag, "Send pictures the URL of their page");
    o->noAutoReferer =
        cmd->add_flag("--no-auto-referer", o->noAutoRefererFlag, "Send pictures no Referer");
    o->autoReferer->excludes(o->noAutoReferer);
    // Taken as plain text here; ParseProxyOption checks it once the action runs.
    o->proxyOpt = cmd->add_option("--proxy", o->proxy, "Compose the requests for this proxy")
                      ->type_name("HOST:PORT");
    o->noProxy =
        cmd->add_flag("--no-proxy", o->noProxyFlag, "Compose the requests for a direct connection");
    o->proxyOpt->excludes(o->noProxy);
    // CLI11 calls this during the parse, before RunCli has called StartProgram, so it only stores
    // the action. RunCli runs that afterwards and uses its result as the exit status.
    cmd->callback(
        [o, &ctx] { ctx.action = [o, &io = ctx.io] { return RunCheckRequest(*o, io); }; });
}

}  // namespace kvx::cli
