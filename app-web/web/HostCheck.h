#pragma once
// The names under which the web interface answers. A page of another site
// whose name was made to lead here (DNS rebinding) sends its own name as
// Host, so a request is served only for a name of this server: the bind
// address, loopback names while the interface listens on loopback (or on
// every address), this machine's host names (also with ".local") and
// addresses unless it listens on loopback alone, and the names the
// settings list.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::web {

// This machine's host names and interface addresses.
struct MachineNames {
    std::vector<std::string> names;
    std::vector<std::string> addresses;

    // Read from the system: the host name, and every interface's address.
    static MachineNames current();
};

class AllowedHosts {
public:
    // "bindHost" as given on the command line, "boundAddress" the address
    // listened on; "listed" the names of the settings.
    AllowedHosts(std::string_view bindHost, std::string_view boundAddress, const MachineNames& machine,
        const std::vector<std::string>& listed);

    // Whether a Host header (name or address, with or without a port) names this server.
    bool allows(std::string_view hostHeader) const;
    bool loopbackBind() const { return m_loopback; }

private:
    void add(std::string_view name);

    std::set<std::string, std::less<>> m_names;
    bool m_loopback = false;
};

// The host of a Host header in the form names are compared in: without
// port and brackets, lower case, without a final dot, an address in its
// canonical text; empty when the header is malformed.
std::string normalizedHost(std::string_view hostHeader);

// The framing and content rules sent with every answer of the web
// interface: no other site may frame the page, and the page runs only its
// own script and talks only to its own origin.
std::vector<std::pair<std::string, std::string>> pageProtectionHeaders();

} // namespace quillo::web
