#include "base/instance/AppInstance.h"

#include <unistd.h>

namespace quillo {

AppInstanceState& appInstanceState()
{
    static auto* state = new AppInstanceState(); // never destroyed: used while the process ends
    return *state;
}

void shutdownAppInstance(AppInstanceState& state)
{
    if (!state.pipeThread.joinable())
        return;
    state.shutdown.exchange(true);
    ::unlink(state.fifoPath.c_str());
    ::unlink(state.pidPath.c_str());
    // The process is ending and the thread may be blocked on the pipe.
    state.pipeThread.detach();
}

} // namespace quillo
