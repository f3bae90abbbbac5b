#include "http/auth.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "diag/trace_log.h"
#include "http/url.h"
#include "platform/ascii.h"
#include "platform/sync.h"

namespace kvx {

AuthState ProxyAuthState;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A token value ends at the list's comma or at any white space, as in RFC 2617's grammar.
bool EndsToken(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The copy gives the state its own text, since the view points into the header value being parsed.
std::string Bounded(std::string_view value) { return std::string(value.substr(0, kAuthTextMax)); }

void ReadAlgorithm(std::string_view value, AuthState& state) {
    if (EqualsNoCase(value, "MD5")) {
        state.algorithm = 1;
    } else if (EqualsNoCase(value, "MD5-sess")) {
        state.algorithm = 2;
    } else {
        // algorithm stays 0 here, the same as when none was stated, so this flag is what tells the
        // two cases apart.
        state.unsupported = true;
    }
}

// Reduces the comma-separated list to one choice, with auth preferred to auth-int in either order:
// "auth-int, auth" sets 2 and then 1, while "auth,auth-int" sets 1 and keeps it.
void ReadQop(std::string_view value, AuthState& state) {
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view token = TrimBlanks(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        if (token.empty()) continue;
        if (token == "auth") {
            state.qop = 1;
        } else if (token == "auth-int") {
            if (state.qop != 1) state.qop = 2;
        } else {
            state.unsupported = true;
        }
    }
}

// Walks "name=value, name=value ..." where each value is a quoted string or a token.
void ReadParameters(std::string_view params, AuthState& state) {
    size_t pos = 0;
    const size_t n = params.size();
    while (pos < n) {
        while (pos < n && (IsBlank(params[pos]) || params[pos] == ',')) ++pos;
        if (pos >= n) break;
        const size_t start = pos;

        while (pos < n && params[pos] != '=' && params[pos] != ',') ++pos;
        if (pos >= n) break;
        // pos still stands on the comma; the skipping loop at the top steps over it, so the walk
        // always advances.
        if (params[pos] == ',') continue;  // a name without a value
        ++pos;
        while (pos < n && IsBlank(params[pos])) ++pos;

        std::string_view value;
        if (pos < n && params[pos] == '"') {
            // An unclosed quote takes the rest of the text as its value and ends the walk. Commas
            // inside the quotes belong to the value, which is why the search for the next
            // separator starts only after the closing quote.
            size_t close = params.find('"', pos + 1);
            size_t end = close == std::string_view::npos ? n : close;
            value = params.substr(pos + 1, end - pos - 1);
            pos = close == std::string_view::npos ? n : close + 1;
        } else {
            size_t end = pos;
            while (end < n && !EndsToken(params[end])) ++end;
            value = params.substr(pos, end - pos);
            pos = end;
        }
        size_t comma = params.find(',', pos);
        pos = comma == std::string_view::npos ? n : comma + 1;

        std::string_view at = params.substr(start);
        if (StartsWithNoCase(at, "realm")) {
            state.realm = Bounded(value);
        } else if (StartsWithNoCase(at, "nonce")) {
            state.nonce = Bounded(value);
        } else if (StartsWithNoCase(at, "opaque")) {
            state.opaque = Bounded(value);
        } else if (StartsWithNoCase(at, "algorithm")) {
            ReadAlgorithm(value.substr(0, kAuthTextMax), state);
        } else if (StartsWithNoCase(at, "qop")) {
            ReadQop(value.substr(0, kAuthTextMax), state);
        }
    }
}

// Decides among several challenges of one reply. The first always wins over what an earlier reply
// left; a later one must bring something better, such as a scheme where none was known, or auth
// where only auth-int was offered. Otherwise the stored challenge stays, so equal ones keep the
// earlier.
bool ShouldReplace(const AuthState& old, const AuthState& fresh, bool first) {
    if (first) return true;
    if (old.scheme == 0 && fresh.scheme != 0) return true;
    if (old.unsupported && !fresh.unsupported) return true;
    if (old.qop == 2 && fresh.qop == 1 && !fresh.unsupported) return true;
    if (old.algorithm == 2 && fresh.algorithm == 1 && !fresh.unsupported) return true;
    return false;
}

bool HasLineBreak(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; a view made from the bare literal
    // would stop before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The user name goes into a quoted string: quotes and backslashes become quoted pairs.
std::string QuotedPairs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string Hex8(uint32_t value) {
    // Eight digits and the terminating zero; the zero padding matters because nc has a fixed
    // width, so a count of 1 becomes "00000001".
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", value);
    return buf;
}

}  // namespace

std::string Md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        // An empty result means the digest could not be computed; a successful one has 32 digits.
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::string Base64Encode(std::string_view data) {
    // EVP_EncodeBlock takes an int length: encode in pieces whose size is a multiple of 3, so
    // the pieces join without padding in between.
    constexpr size_t kPiece = 3 * 16384;
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    // EVP_EncodeBlock also writes a terminating zero, hence the extra byte. The count it returns
    // leaves that zero out, so the append below does not copy it.
    std::string block(kPiece / 3 * 4 + 1, '\0');
    for (size_t pos = 0; pos < data.size(); pos += kPiece) {
        size_t len = std::min(kPiece, data.size() - pos);
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(block.data()),
                                      reinterpret_cast<const unsigned char*>(data.data() + pos),
                                      static_cast<int>(len));
        out.append(block.data(), static_cast<size_t>(written));
    }
    return out;
}

void ParseChallenge(const std::string& value, AuthState& state, bool first) {
    AuthState fresh;
    if (StartsWithNoCase(value, "Basic ")) {
        fresh.scheme = 1;
        KVX_TRACE("Basic scheme");
    } else if (StartsWithNoCase(value, "Digest ")) {
        fresh.scheme = 2;
        KVX_TRACE("Digest scheme");
    }
    size_t space = value.find(' ');
    if (space != std::string::npos) {
        ReadParameters(std::string_view(value).substr(space + 1), fresh);
    }

    bool replace;
    {
        GlobalLockGuard lock(GlobalLock());
        // Comparing and replacing under one lock keeps another thread from changing state in
        // between. A replacement overwrites the whole record: nonceCount restarts at 0, and
        // cachedHA1 and origin become empty.
        replace = ShouldReplace(state, fresh, first);
        if (replace) state = std::move(fresh);
    }
    KVX_TRACE("Should update auth struct? " << replace);
}

void CreateAuthRequestField(std::string& field, AuthState* state, const std::string& uri,
                            const std::string& user, const std::string& password, bool isProxy,
                            const std::string* cnonce) {
    // Cleared before any early exit, so a field left over from an earlier request cannot be sent
    // again.
    field.clear();
    if (state == nullptr) {
        KVX_TRACE("CreateAuthRequestField(): Slot is NULL");
        return;
    }
    // Which record to write; written after the lock is released to keep the locked step short.
    enum class Outcome { Undefined, Basic, Digest } outcome;
    {
        GlobalLockGuard lock(GlobalLock());
        if (state->scheme == 0) {
            outcome = Outcome::Undefined;
        } else if (state->scheme == 1) {
            outcome = Outcome::Basic;
            field = isProxy ? "Proxy-Authorization: " : "Authorization: ";
            field += "Basic ";
            field += Base64Encode(user + ":" + password);
        } else {
            outcome = Outcome::Digest;
            std::string clientNonce = cnonce != nullptr ? *cnonce : std::to_string(TickCount32());
            if (HasLineBreak(user) || HasLineBreak(uri) || HasLineBreak(state->realm) ||
                HasLineBreak(state->nonce) || HasLineBreak(state->opaque) ||
                HasLineBreak(clientNonce)) {
                // Such a value would end the header line and start a field of its own.
            } else {
                AuthState& s = *state;
                // nc wraps after 2^32 fields instead of overflowing.
                uint32_t count = static_cast<uint32_t>(s.nonceCount) + 1u;
                // Advanced only after the line break check, so a refused field uses up no count.
                // The lock is held throughout, so two threads sharing a state cannot send the same
                // nc for one nonce.
                s.nonceCount = static_cast<int32_t>(count);
                const std::string nc = Hex8(count);

                field = isProxy ? "Proxy-Authorization: " : "Authorization: ";
                field += "Digest username=\"" + QuotedPairs(user) + "\", realm=\"" + s.realm +
                         "\", nonce=\"" + s.nonce + "\", uri=\"" + uri + "\"";
                // With a qop in use MD5 is named even if the challenge stated no algorithm; with
                // neither stated the parameter is left out.
                if (s.algorithm == 1 || (s.qop != 0 && s.algorithm == 0)) {
                    field += ", algorithm=\"MD5\"";
                } else if (s.algorithm == 2) {
                    field += ", algorithm=\"MD5-sess\"";
                }
                if (s.qop != 0) field += s.qop == 1 ? ", qop=\"auth\"" : ", qop=\"auth-int\"";
                // MD5-sess needs the client nonce even without a qop, because its session hash is
                // made from it.
                if (s.qop != 0 || s.algorithm == 2) {
                    field += ", nc=" + nc + ", cnonce=\"" + clientNonce + "\"";
                }
                if (!s.opaque.empty()) field += ", opaque=\"" + s.opaque + "\"";

                // The hash takes the user name as it is; the backslashes added for the quoted
                // string are not part of it.
                std::string ha1 = Md5Hex(user + ":" + s.realm + ":" + password);
                if (s.algorithm == 2) {
                    // The session hash is made once per stored challenge, with the first client
                    // nonce. Later fields carry a new cnonce but must reuse the cached hash.
                    if (count == 1) {
                        ha1 = Md5Hex(ha1 + ":" + s.nonce + ":" + clientNonce);
                        s.cachedHA1 = ha1;
                    } else {
                        ha1 = s.cachedHA1;
                    }
                }
                // The method is fixed, so the response is valid for GET requests only.
                std::string a2 = "GET:" + uri;
                if (s.qop == 2) a2 += ":" + Md5Hex("");  // the request has no body
                std::string middle;
                if (s.qop != 0) {
                    // Ends in a colon so that it drops out cleanly when empty. With qop auth and a
                    // count of 1 the response hashes ha1:nonce:00000001:cnonce:auth:HA2; without a
                    // qop it hashes ha1:nonce:HA2.
                    middle = nc + ":" + clientNonce + ":" + (s.qop == 1 ? "auth:" : "auth-int:");
                }
                field += ", response=\"" + Md5Hex(ha1 + ":" + s.nonce + ":" + middle + Md5Hex(a2)) +
                         "\"";
            }
        }
    }
    switch (outcome) {
        case Outcome::Undefined:
            KVX_TRACE("CreateAuthRequestField(): auth scheme is undefined");
            break;
        case Outcome::Basic:
            KVX_TRACE("CreateAuthRequestField(): using basic scheme");
            break;
        case Outcome::Digest:
            KVX_TRACE("CreateAuthRequestField(): using Digest scheme");
            break;
    }
}

namespace {

// Scheme, host and port of a URL in one comparable text; empty when it does not parse.
std::string ServerKey(const std::string& url) {
    ParsedUrl parsed = ResolveUrl(url, "");
    if (!parsed.valid || parsed.host.empty()) return {};
    std::string key;
    for (char c : parsed.scheme) key += LowerAscii(c);
    const bool secure = key == "https";
    key += "://";
    for (char c : parsed.host) key += LowerAscii(c);
    int64_t port = parsed.port != 0 ? parsed.port : (secure ? 443 : 80);
    return key + ":" + std::to_string(port);
}

}  // namespace

bool SameServer(const std::string& a, const std::string& b) {
    // Every job compares its URL with the same site URL: that one's key is kept per thread.
    thread_local std::string lastB, lastKeyB;
    if (b != lastB || lastB.empty()) {
        lastKeyB = ServerKey(b);
        lastB = b;
    }
    std::string keyA = ServerKey(a);
    return !keyA.empty() && keyA == lastKeyB;
}

}  // namespace kvx
