// Stored node paths: validation for both origins, and absolute node paths
// turned into URLs and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "librarybase/rules/NodeURLs.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto path = fuzz::asText(data, size);
    for (const auto origin : {NodePathOrigin::ownCatalog, NodePathOrigin::otherDevice}) {
        // The try is inside the loop so that a path refused for one origin is still validated for
        // the other.
        try {
            validateNodePath(path, origin);
        } catch (const std::runtime_error&) {
        }
    }
    // The empty test must come first, since front() on empty text is undefined.
    if (path.empty() || path.front() != '/')
        return 0;
    URLNode url;
    try {
        url = absoluteNodePathToURL(path);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // URLs are compared, not path text, so a path may come back spelled differently as long as it
    // leads to the same URL.
    if (absoluteNodePathToURL(urlToAbsoluteNodePath(url)) != url)
        std::abort();
    return 0;
}
