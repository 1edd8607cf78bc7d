#pragma once
// One RAW worker process and the server's end of its socket. The process is
// killed and reaped when the object goes; nothing else reaps it.
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "imageio/raw/UniqueDescriptor.h"

namespace quillo {

class RawWorkerProcess {
public:
    // Starts "executable" with the other end of a new socket as descriptor
    // 3, /dev/null as 0 to 2, and no other descriptor. Throws when it cannot.
    explicit RawWorkerProcess(std::string executable);
    ~RawWorkerProcess();
    RawWorkerProcess(const RawWorkerProcess&) = delete;
    RawWorkerProcess& operator=(const RawWorkerProcess&) = delete;

    pid_t id() const { return m_pid; }
    int control() const { return m_control.get(); }
    const std::string& executable() const { return m_executable; }

    // The requests it has taken.
    std::uint32_t served() const { return m_served; }
    void countRequest() { ++m_served; }

    // Whether it waits quietly for a request: an idle worker sends nothing
    // and keeps its socket open.
    bool isQuiet() const;

    // Sends SIGKILL and leaves the reaping to stop().
    void kill();
    // Kills and reaps it if it still runs; how it ended, or "" when it was
    // stopped before.
    std::string stop();

private:
    std::string m_executable;
    UniqueDescriptor m_control;
    pid_t m_pid = -1;
    std::uint32_t m_served = 0;
};

} // namespace quillo
