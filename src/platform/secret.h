#pragma once
// Per-user protection of stored secrets (the proxy password, project passwords): AES-256-GCM
// with a random key kept in $XDG_CONFIG_HOME/korvexambler/secret.key (mode 0600, created on first
// use by Protect, safely against other processes doing the same).
//
// Thread safety: every function may be called from any thread.

#include <optional>
#include <string>

namespace kvx::secret {

// The fixed prefix that marks a protected text.
inline constexpr const char* kProtectedPrefix = "kvx1:";

// "kvx1:" + base64(nonce | cipher text | tag), with a fresh random nonce each time. Nothing when
// no key can be had: the key file cannot be created, or it is not this user's alone (a mode
// wider than 0600, another owner, not 32 bytes, a symbolic link). The caller then stores
// nothing rather than the plain secret.
std::optional<std::string> Protect(const std::string& plain);

// The secret: a protected text is decrypted; a text that is not in that form, or does not
// decrypt with this user's key, is taken as the plain secret. A key file whose mode was widened
// still opens old values; one of the wrong size opens nothing. Never creates a key.
std::string Unprotect(const std::string& stored);

// True when stored has the protected form (the prefix and well-formed base64 of at least a
// nonce and a tag), whether or not it decrypts here.
bool IsProtected(const std::string& stored);

}  // namespace kvx::secret
