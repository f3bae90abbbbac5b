// The run command's options: their definitions and help texts, their checks, and how they are
// put into the project of the run and this run's preferences (passwords, proxy, netrc login,
// queue files and masks).
#include "cli/run_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "cli/run_project.h"
#include "engine/display_text.h"
#include "engine/thread_slot.h"
#include "engine/url_list.h"
#include "http/proxy_environment.h"
#include "http/url.h"
#include "http/url_check.h"
#include "model/counter_urls.h"
#include "model/mask_check.h"
#include "model/masks.h"
#include "model/project.h"
#include "model/queue.h"
#include "model/request_presets.h"
#include "platform/netrc.h"
#include "platform/settings_store.h"
#include "platform/sync.h"
#include "texts/ui_strings.h"

namespace kvx::cli {
namespace {

// Minutes whose milliseconds still fit a signed 32-bit time-out.
constexpr int32_t kMaxTimeoutMinutes = INT32_MAX / 60000;

// The environment's value, or a line read without echo from a terminal.
std::optional<std::string> ObtainPassword(const char* variable, const std::string& prompt,
                                          CliStreams& io) {
    // A variable that is set but empty still counts as the answer and gives an empty password;
    // only an unset one leads to the prompt.
    if (const char* value = std::getenv(variable)) return std::string(value);
    // Without a terminal nobody can be asked, so the result is nullopt, which ApplyOptions turns
    // into a refusal naming the variable to set.
    if (!io.inIsTerminal) return std::nullopt;
    return ReadHiddenLine(io, prompt);
}

// Empty when path is a file that can be read, else the system's reason.
std::string UnreadableReason(const std::string& path) {
    // The file is really opened, so the answer covers the permissions of the whole path as this
    // process meets them.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    // A directory can be opened with O_RDONLY too, so a successful open is not enough. Asking
    // fstat about the descriptor tests the very file that was opened.
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::string() : std::string("not a file");
}

// For callers whose message gives no reason, as with --ca-file; --queue uses UnreadableReason
// directly to print it.
bool Readable(const std::string& path) { return UnreadableReason(path).empty(); }

// The mask dialog's checks, with its message; a mask longer than the list keeps is refused rather
// than cut, which would change what it matches.
bool CheckMaskOption(const std::string& mask, std::ostream& err) {
    // A mask of exactly kMaxMaskLength passes.
    if (mask.size() > kMaxMaskLength) {
        err << "korvexambler-cli: --mask: a mask holds at most " << kMaxMaskLength
            << " characters\n";
        return false;
    }
    // CheckMask gives 0 for a mask it accepts, otherwise the number of the text that UiText looks
    // up for the message.
    if (int refusal = CheckMask(mask)) {
        err << "korvexambler-cli: --mask \"" << mask << "\": " << TerminalLines(UiText(refusal))
            << "\n";
        return false;
    }
    return true;
}

// The site URL with its counter positions filled, as the URL model will see it.
std::optional<std::string> SiteUrlProblem(const CounterOptions& counter) {
    // Works on a copy and needs counter.url to be set, which ApplyOptions tests before calling.
    std::string url = *counter.url;
    const char substitute = counter.substitute ? counter.substitute->front() : '@';
    // Every occurrence becomes a digit, so the check sees an ordinary address: with '#' as
    // substitute, "pic##.jpg" is checked as "pic00.jpg" and not as a name followed by a fragment.
    for (char& c : url) {
        if (c == substitute) c = '0';
    }
    return UrlProblem(url);
}

// Addresses of a URL file that cannot be retrieved are skipped with a warning naming the line.
void LoadQueueFile(const std::string& file, std::string& firstQueued, std::ostream& err) {
    LoadUrlsFromFile(file, [&](const ListedUrl& listed) {
        // The length is tested first, so UrlProblem is not asked about an address that is too
        // long. An empty optional means the address is accepted.
        std::optional<std::string> problem =
            listed.tooLong ? std::optional<std::string>("it is longer than " +
                                                        std::to_string(kMaxQueueUrlBytes) +
                                                        " bytes")
                           : UrlProblem(listed.url);
        if (!problem) {
            // firstQueued is shared by the calls for all queue files and is set only while empty,
            // so it ends as the first accepted address in the order the files were given. Skipped
            // addresses never get into it.
            if (firstQueued.empty()) firstQueued = listed.url;
            return true;
        }
        err << "korvexambler-cli: warning: " << DisplayText(file) << ":" << listed.line
            << ": skipped \"" << DisplayText(listed.url) << "\": " << *problem << "\n";
        return false;
    });
}

// A run of the queue alone: the counter series is empty (its stop value is its start), and the
// site URL, which names the default target folder and Referer, is the first queued address.
void RetrieveJustTheQueue(const std::string& firstQueued) {
    // Reads Counter and SubstituteChar from the project, so the counter options have to be
    // committed before this runs.
    GlobalLockGuard lock(GlobalLock());
    Project& p = CurrentProject;
    // hostStart separates the slashes of "://" from those of the path. An http address with
    // nothing after its host has its last slash at index 6 while hostStart is 7, so a slash is
    // appended; with a path, everything after its last slash is cut off.
    const size_t hostStart = firstQueued.find("://") + 3;
    const size_t slash = firstQueued.rfind('/');
    const std::string folder =
        slash >= hostStart ? firstQueued.substr(0, slash + 1) : firstQueued + "/";
    // The folder alone would have no counter position, so one substitute character is added as the
    // file name.
    p.SiteUrl = folder + std::string(1, p.SubstituteChar);
    p.UseStopValue = true;
    p.StopValue = p.Counter;
}

// The environment's proxy when neither the options nor the stored preferences name one.
void ApplyEnvironmentProxy(UserPreferences& prefs, const std::string& siteUrl, std::ostream& err) {
    std::string warning;
    // The warning is printed whether or not a proxy comes back, so a setting that could not be
    // used does not go unnoticed.
    std::optional<EnvironmentProxy> env = ProxyFromEnvironment(
        siteUrl, [](const char* name) { return std::getenv(name); }, &warning);
    if (!warning.empty()) err << "korvexambler-cli: warning: " << DisplayText(warning) << "\n";
    if (!env) return;
    prefs.UseProxy = true;
    prefs.ProxyUrl = env->host;
    prefs.ProxyPort = env->port;
    // Without a login in the environment's value, the proxy login already in the preferences stays
    // as it is.
    if (!env->login.empty()) {
        prefs.UseProxyAuth = true;
        prefs.ProxyLogin = env->login;
        prefs.ProxyPassword = env->password;
    }
}

// A login for the site's host from the netrc file, unless the project has its own.
void ApplyNetrcLogin(const RunOptions& o, std::ostream& err) {
    std::string host;
    {
        // The lock covers just this look at the flag; it is not held while the netrc file is read,
        // and is taken again below to store the login.
        GlobalLockGuard lock(GlobalLock());
        if (CurrentProject.UseServerAuth) return;
    }
    // The counter's substitute character would read as the end of a login ("user@host").
    if (!GetUrlHost(PlainSiteUrl(), host, "") || host.empty()) return;
    // A file named with --netrc-file takes the place of the default one. The third argument of
    // NetrcLoginFor tells it which of the two it was given.
    const std::string path = o.netrcFile ? *o.netrcFile : DefaultNetrcPath();
    if (path.empty()) return;
    std::string warning;
    std::optional<NetrcLogin> login = NetrcLoginFor(path, host, o.netrcFile.has_value(), &warning);
    if (!warning.empty()) err << "korvexambler-cli: warning: " << DisplayText(warning) << "\n";
    // An entry without a login name is treated like no entry, so server authentication is not
    // switched on with an empty name.
    if (!login || login->login.empty()) return;
    GlobalLockGuard lock(GlobalLock());
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = login->login;
    CurrentProject.AuthPassword = login->password;
}

}  // namespace

// An empty --url counts as none, as it does in ApplyOptions. The answer depends on the options
// alone, so it is also true when the files turn out to hold no usable address.
bool QueueOnly(const RunOptions& o) {
    return !o.project && (!o.counter.url || o.counter.url->empty()) && !o.queueFiles.empty();
}

// Works in stages: checks that need no project, then the passwords, then the project with its
// counter, fields, masks and queue, and last the preferences. A refusal before OpenRunProject
// leaves CurrentProject untouched; a later one leaves it already replaced, so the caller must not
// run it after false.
bool ApplyOptions(const RunOptions& o, CliStreams& io) {
    if (o.counter.url && !o.counter.url->empty()) {
        if (std::optional<std::string> problem = SiteUrlProblem(o.counter)) {
            io.err << "korvexambler-cli: --url \"" << DisplayText(*o.counter.url)
                   << "\": " << *problem << "\n";
            return false;
        }
    }
    // Parsed here so that a bad value is refused early, but applied only once the project is set
    // up. ParseProxyOption is handed the error stream, so no message is added here.
    std::optional<Endpoint> proxy;
    if (o.proxy) {
        proxy = ParseProxyOption(*o.proxy, io.err);
        if (!proxy) return false;
    }
    // All masks are checked before the first is added further down, so a bad third mask does not
    // leave the first two in the project.
    for (const std::string& mask : o.masks) {
        if (!CheckMaskOption(mask, io.err)) return false;
    }
    if (o.caFile && !Readable(*o.caFile)) {
        io.err << "korvexambler-cli: --ca-file: cannot read \"" << *o.caFile << "\"\n";
        return false;
    }
    // LoadQueueFile opens these files again later; testing them all now refuses the run before a
    // project is opened or a password asked for.
    for (const std::string& file : o.queueFiles) {
        if (std::string reason = UnreadableReason(file); !reason.empty()) {
            io.err << "korvexambler-cli: --queue: cannot read \"" << file << "\": " << reason
                   << "\n";
            return false;
        }
    }
    // Each password is engaged whenever its login option is given, because a missing one returns
    // false. The dereferences of password and proxyPassword below rely on this.
    std::optional<std::string> password, proxyPassword;
    if (o.user) {
        password = ObtainPassword("KVX_PASSWORD", "Password for " + *o.user + ": ", io);
        if (!password) {
            io.err << "korvexambler-cli: --user: set KVX_PASSWORD or run on a terminal to be "
                      "asked\n";
            return false;
        }
    }
    if (o.proxyUser) {
        proxyPassword =
            ObtainPassword("KVX_PROXY_PASSWORD", "Proxy password for " + *o.proxyUser + ": ", io);
        if (!proxyPassword) {
            io.err << "korvexambler-cli: --proxy-user: set KVX_PROXY_PASSWORD or run on a "
                      "terminal to be asked\n";
            return false;
        }
    }

    if (!OpenRunProject(o)) return false;
    // A loaded hexadecimal project reads the numbers in hexadecimal.
    const CounterOptions counter = CounterOptionsOver(o);
    // This check has to wait for the project, since its number base decides what the digits mean:
    // "10" is ten in decimal and sixteen in hexadecimal.
    if (std::optional<std::string> problem = CounterOptionsProblem(counter)) {
        io.err << "korvexambler-cli: " << *problem << "\n";
        return false;
    }
    // Comes before the queue and proxy steps, which work with the site URL and counter of the
    // project.
    CommitCounterOptions(counter, false);
    {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        // The preset goes first so that --referer and --cookie, applied after it, win over what it
        // sets.
        if (o.preset) ApplyRequestPreset(p, *o.preset);
        // A loaded project keeps its own setting unless --pictures is given; a new project takes
        // the flag either way.
        if (o.pictures || !o.project) p.SiteUrlIsPicture = o.pictures;
        if (o.target) p.TargetFolder = *o.target;
        if (o.threads) p.NumThreads = *o.threads;
        // The cast loses nothing, as the option's definition limits the value to 0 to 65535.
        if (o.retries) p.MaxRetries = static_cast<uint16_t>(*o.retries);
        if (o.timeout) p.TimeoutMinutes = *o.timeout;
        // An empty --referer is a way to switch the field off: the text is cleared and SendReferer
        // becomes false. An empty --cookie differs, as SendCookie is set to true whatever the
        // text.
        if (o.referer) {
            p.Referer = *o.referer;
            p.SendReferer = !o.referer->empty();
        }
        if (o.cookie) {
            p.SendCookie = true;
            p.Cookie = *o.cookie;
        }
        // This flag and --only-matching work in one direction: leaving them out keeps what the
        // project says.
        if (o.flat) p.RestoreDirectories = false;
        if (o.onlyMatching) p.OnlyMatchingMasks = true;
        if (o.user) {
            p.UseServerAuth = true;
            p.AuthLogin = *o.user;
            p.AuthPassword = *password;
        }
    }
    for (const std::string& mask : o.masks) MasksAdd(mask);
    std::string firstQueued;
    for (const std::string& file : o.queueFiles) LoadQueueFile(file, firstQueued, io.err);
    if (QueueOnly(o)) {
        // An error only when the queue is all there is to retrieve. With a site URL or a project,
        // files without a usable address leave just their warnings.
        if (firstQueued.empty()) {
            io.err << "korvexambler-cli: --queue: the files hold no address to retrieve\n";
            return false;
        }
        RetrieveJustTheQueue(firstQueued);
    }

    // The stored preferences (loaded at start), changed for this run only: nothing here is
    // written back.
    UserPreferences& prefs = CurrentPreferences;
    ApplyProxyOptions(prefs, proxy, o.noProxy);
    // The order of precedence is --proxy or --no-proxy, then the stored proxy, then the
    // environment. ApplyProxyOptions must have run for prefs.UseProxy to be meaningful here, and a
    // queue-only run must have its site URL, since that address is what the environment's proxy is
    // chosen for.
    if (!proxy && !o.noProxy && !prefs.UseProxy) {
        ApplyEnvironmentProxy(prefs, PlainSiteUrl(), io.err);
    }
    // A project file that is written would keep the netrc's password: only runs without one.
    if (!o.user && !o.project && !o.save) ApplyNetrcLogin(o, io.err);
    // Follows the environment's proxy on purpose: a login given with --proxy-user replaces one
    // that came with the proxy's address.
    if (o.proxyUser) {
        prefs.UseProxyAuth = true;
        prefs.ProxyLogin = *o.proxyUser;
        prefs.ProxyPassword = *proxyPassword;
    }
    // A given 0 is stored and lifts a stored limit, while leaving the option out keeps that limit.
    if (o.speedLimit) prefs.SpeedLimit = *o.speedLimit;
    if (o.caFile) prefs.CaFile = *o.caFile;
    if (o.closeBySelf) prefs.CloseConnectionBySelf = true;
    if (o.continueFiles) prefs.ContinueEarlierFiles = true;
    if (o.noCheckDisconnect) prefs.CheckDisconnect = false;
    // Naming a jar implies keeping cookies, so --cookie-jar works without --keep-cookies.
    if (o.keepCookies || o.cookieJar) prefs.KeepCookies = true;
    if (o.cookieJar) prefs.CookieJarFile = *o.cookieJar;
    return true;
}

// CLI11 keeps references to the fields of o and fills them when it parses, so o must outlive the
// parsing of cmd. Optionals stay empty for options not given, which is how ApplyOptions tells "not
// given" from a zero or empty value. Here keepAlive, holds, quiet, verbose and traceFile are bound
// as well, though ApplyOptions does not read them.
void AddRunOptions(CLI::App& cmd, RunOptions& o) {
    AddSeriesOptions(cmd, o.counter);

    // The pointer is reassigned for each section below; CLI11 copies the name into the option, so
    // earlier options keep their heading.
    const char* group = "What to retrieve";
    cmd.add_flag("--pictures", o.pictures,
                 "The site URL names pictures (default: HTML pages with pictures)")
        ->group(group);
    cmd.add_option("-i,--queue", o.queueFiles,
                   "Queue every http:// and https:// address of a text file as a picture "
                   "(repeatable); "
                   "without --url only the queue is retrieved")
        ->type_name("FILE")
        ->group(group);
    cmd.add_option("--mask", o.masks, "Exclusion mask such as *.gif (repeatable)")
        ->type_name("MASK")
        ->group(group);
    cmd.add_flag("--only-matching", o.onlyMatching,
                 "The masks name the only pictures to retrieve instead of the excluded ones")
        ->group(group);
    cmd.add_option("--retries", o.retries, "Attempts per item, 0 to 65535 (default 5)")
        ->check(StrictNumber(0, 65535))
        ->type_name("N")
        ->group(group);

    group = "Where to store";
    cmd.add_option("-o,--target", o.target,
                   "Folder for the pictures; its parent must exist (default: named after the "
                   "site's host, in the current folder)")
        ->type_name("DIR")
        ->group(group);
    cmd.add_flag("--flat", o.flat,
                 "Store every picture in the target folder itself, without the server's folders")
        ->group(group);
    // A name without dashes makes this a positional argument, and it is given no group of its own.
    cmd.add_option("PROJECT", o.project, "Project file (.kvx) to run and keep up to date")
        ->type_name("PROJECT.kvx");
    cmd.add_option("--save", o.save, "Write the project to FILE instead of running it")
        ->type_name("FILE")
        ->group(group);

    group = "Requests";
    // The bound follows kSlotCount but the help text spells out 5, here and at --hold, so a change
    // of the constant needs both texts changed.
    cmd.add_option("--threads", o.threads, "Parallel connections, 1 to 5 (default 5)")
        ->check(StrictNumber(1, kSlotCount))
        ->type_name("N")
        ->group(group);
    // The upper bound works out at 35791 minutes: times 60000 that is 2147460000 milliseconds,
    // still below 2147483647, while 35792 would go over.
    cmd.add_option("--timeout", o.timeout,
                   "Minutes without activity after which a transfer is ended (default 5)")
        ->check(StrictNumber(1, kMaxTimeoutMinutes))
        ->type_name("MIN")
        ->group(group);
    cmd.add_option("--referer", o.referer,
                   "Fixed Referer for HTML pages (default: index.html beside the site URL)")
        ->type_name("TEXT")
        ->group(group);
    cmd.add_option("--preset", o.preset,
                   "Request fields of preset N: 0 No fields, 1 Minimum, 2 MSIE 6.0 (default), 3 "
                   "Opera 7.52")
        ->check(StrictNumber(0, 3))
        ->type_name("N")
        ->group(group);
    cmd.add_option("--cookie", o.cookie, "Send the Cookie field with TEXT")
        ->type_name("TEXT")
        ->group(group);
    cmd.add_option("--speed-limit", o.speedLimit,
                   "Keep the average traffic under this many bytes per second (0: no limit)")
        ->check(StrictNumber(0, INT32_MAX))
        ->type_name("BPS")
        ->group(group);
    cmd.add_flag("--close-by-self", o.closeBySelf,
                 "Close a connection once Content-Length bytes have arrived")
        ->group(group);
    cmd.add_flag("--keep-alive", o.keepAlive,
                 "Ask to keep each connection for the next picture from the same server "
                 "(Connection: keep-alive) for this run")
        ->group(group);
    cmd.add_flag("--continue", o.continueFiles,
                 "Continue pictures that earlier runs left in the target folder, or skip them "
                 "when whole, instead of storing numbered copies (mirrored folders only)")
        ->group(group);
    cmd.add_flag("--keep-cookies", o.keepCookies,
                 "Keep the cookies that servers set and send them back, for this run")
        ->group(group);
    cmd.add_option("--cookie-jar", o.cookieJar,
                   "Keep cookies (as --keep-cookies) and read them from and write them to FILE, "
                   "a Netscape cookie file as curl and wget use")
        ->type_name("FILE")
        ->group(group);
    cmd.add_flag("--no-check-disconnect", o.noCheckDisconnect,
                 "Do not stop after too many failed connections in a row")
        ->group(group);
    cmd.add_option("--hold", o.holds, "Keep thread N (1 to 5) from taking jobs (repeatable)")
        ->check(StrictNumber(1, kSlotCount))
        ->type_name("N")
        ->group(group);

    group = "Proxy and login";
    cmd.add_option("--user", o.user, "Log in to servers as LOGIN (password: KVX_PASSWORD)")
        ->type_name("LOGIN")
        ->group(group);
    cmd.add_option("--netrc-file", o.netrcFile,
                   "Take logins for hosts from FILE instead of ~/.netrc, unless --user is given")
        ->type_name("FILE")
        ->group(group);
    auto* proxy = cmd.add_option("--proxy", o.proxy,
                                 "Retrieve through this proxy (default: the stored one, else "
                                 "http_proxy / https_proxy unless no_proxy names the host)")
                      ->type_name("HOST:PORT")
                      ->group(group);
    auto* noProxy =
        cmd.add_flag("--no-proxy", o.noProxy, "Connect directly, whatever is stored")->group(group);
    // CLI11 rejects a command line with both, so ApplyOptions never has to choose between a given
    // proxy and a direct connection.
    proxy->excludes(noProxy);
    cmd.add_option("--proxy-user", o.proxyUser,
                   "Log in to the proxy as LOGIN (password: KVX_PROXY_PASSWORD)")
        ->type_name("LOGIN")
        ->group(group);

    group = "HTTPS";
    cmd.add_option("--ca-file", o.caFile,
                   "Trust the certificate authorities of this PEM file too, beside the system's")
        ->type_name("FILE")
        ->group(group);

    group = "Output";
    cmd.add_flag("-q,--quiet", o.quiet,
                 "Print nothing when every item was stored; failures and errors still go to "
                 "standard error, once each")
        ->group(group);
    cmd.add_flag("-v,--verbose", o.verbose,
                 "Print the trace of requests, replies and authentication on standard error "
                 "(secrets masked)")
        ->group(group);
    cmd.add_option("--trace", o.traceFile, "Write the trace of this run to FILE")
        ->type_name("FILE")
        ->group(group);
}

}  // namespace kvx::cli
