#include "http/auth.h"
namespace kvx { AuthState ProxyAuthState; }
