#include "librarystorage/revisions/DurableFile.h"

#include <cerrno>
#include <fcntl.h>

#include "base/storage/NativeFiles.h"

namespace quillo {

void replaceFileDurably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::string_view bytes)
{
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throwSystemError("Failed to create " + temporary.string(), errno);
    writeAll(fd.get(), bytes);
    syncDescriptor(fd.get());
    fd.close();
    renameReplacing(temporary, target); // syncs the folder
}

} // namespace quillo
