// What a user or a file hands the command line: URLs checked at the door, netrc files, proxy
// variables and masks. None may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/mask_check.h"
#include "http/proxy_environment.h"
#include "http/url_check.h"
#include "platform/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    const std::string first = input.substr(0, split);
    const std::string rest = split == std::string::npos ? std::string() : input.substr(split + 1);
    (void)kvx::UrlProblem(input);
    (void)kvx::ParseNetrc(input, first);
    (void)kvx::CheckMask(input);
    std::string warning;
    (void)kvx::ProxyFromEnvironment(
        "http://" + first + "/x",
        [&](const char* name) -> const char* {
            const std::string n = name;
            if (n == "http_proxy") return first.c_str();
            if (n == "no_proxy") return rest.c_str();
            return nullptr;
        },
        &warning);
    return 0;
}
