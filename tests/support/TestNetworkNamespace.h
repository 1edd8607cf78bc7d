#pragma once
// Whether this process runs in a network namespace made for the test
// (unshare -n): it holds no link but loopback and the test's veth pair
// ends, so nothing started here listens or beacons on the machine's
// interfaces.
#include <algorithm>
#include <fstream>
#include <string>

namespace quillo::test {

inline bool inTestNetworkNamespace()
{
    std::ifstream devices("/proc/net/dev");
    std::string line;
    std::getline(devices, line); // two header lines
    std::getline(devices, line);
    if (!devices)
        return false;
    while (std::getline(devices, line)) {
        const std::string name = line.substr(0, line.find(':'));
        const std::string trimmed = name.substr(std::min(name.find_first_not_of(' '), name.size()));
        if (trimmed != "lo" && trimmed != "qnear" && trimmed != "qfar" && trimmed != "quillo0" && trimmed != "quillo1")
            return false;
    }
    return true;
}

} // namespace quillo::test
