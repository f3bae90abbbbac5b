#pragma once
// Per-user protection of stored secrets (the proxy password, project passwords): AES-256-GCM
// with a random key kept in $XDG_CONFIG_HOME/korvexambler/ (mode 0600, created on first use).

#include <optional>
#include <string>

namespace kvx::secret {

// The fixed prefix that marks a protected text.
inline constexpr const char* kProtectedPrefix = "kvx1:";

// "kvx1:" + base64(nonce | cipher text | tag); nothing when no key can be had.
std::optional<std::string> Protect(const std::string& plain);

// The secret: a protected text is decrypted; a text that is not in that form, or does not
// decrypt with this user's key, is taken as the plain secret.
std::string Unprotect(const std::string& stored);

bool IsProtected(const std::string& stored);

}  // namespace kvx::secret
