// Placeholder until the key file is built.
#include "platform/secret.h"

namespace kvx::secret {
std::optional<std::string> Protect(const std::string&) { return std::nullopt; }
std::string Unprotect(const std::string& stored) { return stored; }
bool IsProtected(const std::string&) { return false; }
}  // namespace kvx::secret
