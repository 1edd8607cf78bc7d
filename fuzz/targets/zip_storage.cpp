// ZIP archives through the "zip+file" storage handler: every folder listed,
// every member looked up and expanded.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/storage/ZipStorageHandler.h"
#include "base/url/URLPath.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto archive = fuzz::scratchFolder() / "pack.zip";
    fuzz::writeFile(archive, fuzz::asText(data, size));
    fuzz::runInLoop([&] {
        // A fresh handler: each keeps the archives it opened.
        const ZipPackStorageHandler handler({.maxMemberSize = std::uint64_t(64) << 20});
        const URL root("zip+file", "", URLPath::fromNativePath(archive));
        try {
            // A file that isn't accepted as an archive ends the input here, by an empty node or by
            // a runtime_error.
            if (!handler.lookupNode(root))
                return;
        } catch (const std::runtime_error&) {
            return;
        }
        // Folders still to list are kept on an explicit stack, so deeply nested archives use heap
        // memory and not call depth.
        std::vector<URL> folders{root};
        while (!folders.empty()) {
            const URL folder = std::move(folders.back());
            folders.pop_back();
            std::vector<StorageNode> children;
            try {
                // Children are collected first and looked up once the listing is over, so the
                // handler isn't called again from inside its own callback. If the listing throws,
                // the children gathered so far are dropped with it.
                handler.enumerateChildren(folder, [&](const StorageNode& child) {
                    children.push_back(child);
                    return true;
                });
            } catch (const std::runtime_error&) {
                continue;
            }
            for (const StorageNode& child : children) {
                // One try block per child: a damaged member is skipped and its siblings are still
                // read. A folder whose lookup throws is never pushed.
                try {
                    const StorageNode found = handler.lookupNode(child.url());
                    if (child.isDirectory())
                        folders.push_back(child.url());
                    else if (found)
                        (void)handler.readBinary(child.url(), IOPriority{});
                } catch (const std::runtime_error&) {
                }
            }
        }
    });
    return 0;
}
