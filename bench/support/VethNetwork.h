#pragma once
// A second network namespace, held by a sleeping process, joined to the
// caller's own by a veth pair: "qnear" here (10.77.0.1/24), "qfar" there
// (10.77.0.2/24), both up and multicast-capable, with the far side's
// loopback up too. Programs run in it through nsenter. The caller must be
// in a network namespace made for the benchmark (unshare -n).
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ChildProcess.h"

namespace quillo::bench {

class VethNetwork {
public:
    static constexpr const char* nearAddress = "10.77.0.1";
    static constexpr const char* farAddress = "10.77.0.2";

    VethNetwork() : m_holder({"unshare", "-n", "sleep", "infinity"}, "/dev/null")
    {
        const auto netns = [](const std::string& pid) {
            std::error_code ignored;
            return std::filesystem::read_symlink("/proc/" + pid + "/ns/net", ignored).string();
        };
        const std::string pid = std::to_string(m_holder.pid());
        for (int wait = 0; wait < 1000; ++wait) {
            const std::string far = netns(pid);
            if (!far.empty() && far != netns("self"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<std::string> steps = {"ip link add qnear type veth peer name qfar netns " + pid,
            "ip addr add " + std::string(nearAddress) + "/24 dev qnear", "ip link set qnear up",
            "ip link set qnear multicast on", in("ip link set lo up"), in("ip link set lo multicast on"),
            in("ip addr add " + std::string(farAddress) + "/24 dev qfar"), in("ip link set qfar up"),
            in("ip link set qfar multicast on"), "ip route add default dev qnear", in("ip route add default dev qfar")};
        for (const std::string& step : steps)
            if (!runShell(step))
                throw std::runtime_error("Cannot make the veth link: " + step);
    }
    VethNetwork(const VethNetwork&) = delete;
    VethNetwork& operator=(const VethNetwork&) = delete;

    // A shell command run in the far namespace.
    std::string in(const std::string& command) const
    {
        return "nsenter -t " + std::to_string(m_holder.pid()) + " -n " + command;
    }
    // A program's arguments to run it in the far namespace (nsenter execs it: same process).
    std::vector<std::string> in(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"nsenter", "-t", std::to_string(m_holder.pid()), "-n"});
        return arguments;
    }

private:
    ChildProcess m_holder; // the veth pair goes with its namespace
};

} // namespace quillo::bench
