#include "base/system/ShellCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>

namespace quillo {

CommandResult runShellCommand(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("Failed to run '" + command + "': " + std::strerror(errno));
    CommandResult result;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, count);
    int status = ::pclose(pipe);
    if (status == -1)
        throw std::runtime_error("Failed to run '" + command + "': " + std::strerror(errno));
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace quillo
