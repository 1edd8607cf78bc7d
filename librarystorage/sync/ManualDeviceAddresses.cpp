/*
 * Keeps the list of hand-entered addresses in memory and moves it to and from a JSON file. Loading
 * parses the whole text first and then passes each entry through the same add step as user input,
 * so stored hosts are resolved afresh and the same duplicate and port rules apply. Adding and
 * removing do not write the file; the caller has to store the list afterwards.
 */
#include "librarystorage/sync/ManualDeviceAddresses.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/storage/NativeFiles.h"
#include "core/json/JsonNesting.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.syncserver");

// Returns a reference into `object`, which must outlive its use.
const nlohmann::json& requiredMember(const nlohmann::json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end())
        throw std::runtime_error(std::string("Missing non-optional field '") + name + "' of ManualDeviceAddress");
    return *found;
}

// NI_NUMERICHOST makes this a plain conversion of the address to text, with no reverse lookup of a
// name.
std::string numericHost(const sockaddr* address, socklen_t length)
{
    char text[NI_MAXHOST];
    if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        throw std::runtime_error("Failed to read a resolved address");
    return text;
}

} // namespace

std::string manualAddressesToJson(const std::vector<ManualDeviceAddress>& entries)
{
    // Started explicitly as an array, so that an empty list is written as [] and not as null,
    // which the reader would reject.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ManualDeviceAddress& entry : entries)
        list.push_back({{"host", entry.host}, {"port", entry.port}});
    return list.dump(1, '\t');
}

// One bad element throws away the whole result, so a caller gets either the full list or an
// exception.
std::vector<ManualDeviceAddress> manualAddressesFromJson(std::string_view text)
{
    checkJsonTextNesting(text);
    const nlohmann::json list = nlohmann::json::parse(text);
    if (!list.is_array())
        throw std::runtime_error("The manual device address list is not a JSON array");
    std::vector<ManualDeviceAddress> entries;
    for (const nlohmann::json& element : list) {
        if (!element.is_object())
            throw std::runtime_error("A manual device address is not a JSON object");
        const nlohmann::json& host = requiredMember(element, "host");
        const nlohmann::json& port = requiredMember(element, "port");
        if (!host.is_string())
            throw std::runtime_error("The host of a manual device address is not a string");
        // The range is checked on the wide integer before narrowing. Cast straight to 16 bits,
        // 65536 would become 0 and pass for the one port that can be added. A port such as 80 is
        // valid here and is refused later by `add`.
        if (!port.is_number_integer() || port.get<std::int64_t>() < 0 || port.get<std::int64_t>() > 65535)
            throw std::runtime_error("The port of a manual device address is not a number from 0 to 65535");
        entries.push_back({host.get<std::string>(), static_cast<std::uint16_t>(port.get<std::int64_t>()), {}});
    }
    return entries;
}

// getaddrinfo blocks while it looks the name up, hence the worker pool.
SocketAddress resolveHost(const std::string& host)
{
    return WorkerPool::shared().run([&host] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo may list the same address once for each type; the
        // first result is the one used below.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (status != 0 || !found)
            throw std::runtime_error("Failed to resolve host '" + host + "': " + ::gai_strerror(status));
        // Takes ownership of the result list at once, so that it is freed even if the conversion
        // below throws.
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, &::freeaddrinfo);
        return SocketAddress{numericHost(found->ai_addr, found->ai_addrlen), 0};
    });
}

ManualDeviceAddresses::ManualDeviceAddresses(std::filesystem::path file, Resolver resolve)
    : m_file(std::move(file)), m_resolve(std::move(resolve))
{
}

// The duplicate test and the port test come before the lookup, so neither case costs a resolution.
// Hosts are compared as text: "nas" and "NAS" make two entries even if both resolve to the same
// address.
std::optional<SocketAddress> ManualDeviceAddresses::add(const std::string& host, std::uint16_t port)
{
    auto same = [&](const ManualDeviceAddress& entry) { return entry.host == host && entry.port == port; };
    if (std::any_of(m_entries.begin(), m_entries.end(), same))
        return std::nullopt;
    if (port != 0)
        throw std::runtime_error("Connecting through NAT/firewall is not yet supported.");
    // Resolved before the list is touched, so a failed lookup leaves the entries as they were.
    SocketAddress address = m_resolve(host);
    address.port = port;
    m_entries.push_back({host, port, address});
    return address;
}

std::optional<SocketAddress> ManualDeviceAddresses::remove(const std::string& host, std::uint16_t port)
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const ManualDeviceAddress& entry) {
        return entry.host == host && entry.port == port;
    });
    if (found == m_entries.end())
        return std::nullopt;
    // Copied out first, because erasing invalidates `found`.
    SocketAddress address = found->address;
    m_entries.erase(found);
    return address;
}

void ManualDeviceAddresses::store() const
{
    if (m_file.empty())
        return;
    try {
        ReplaceOptions options;
        options.mode = 0600;
        writeFileReplacing(m_file, manualAddressesToJson(m_entries), options);
    } catch (const std::exception& error) {
        logger.failure(LogLevel::warn, "Failed to store manual device address list", error);
    }
}

void ManualDeviceAddresses::load(const std::function<void(const SocketAddress&)>& added)
{
    std::error_code ignored;
    // An error while checking for the file counts as no file and is not logged.
    if (m_file.empty() || !std::filesystem::exists(m_file, ignored))
        return;
    try {
        std::ifstream in(m_file, std::ios::binary);
        if (!in)
            throw std::runtime_error("Failed to open " + m_file.string());
        std::stringstream text;
        text << in.rdbuf();
        for (const ManualDeviceAddress& entry : manualAddressesFromJson(text.str())) {
            // An entry that is in the list already gives no address and is passed over without a
            // callback. A refused port or a failed lookup throws, and the entries after it are not
            // tried.
            if (std::optional<SocketAddress> address = add(entry.host, entry.port))
                added(*address);
        }
    } catch (const InterruptedException&) {
        // An interruption goes on to the caller instead of being logged as a failed load.
        throw;
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to load manual device address list", error);
    }
}

} // namespace quillo::sync
