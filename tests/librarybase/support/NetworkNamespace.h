#pragma once
// Runs a test body on a thread of its own in a fresh network namespace with
// only the loopback interface, up and multicast-capable, so that discovery
// tests never send on the machine's real interfaces. Needs the right to make
// namespaces (root, or CAP_SYS_ADMIN).
#include <functional>
#include <string>

namespace quillo::test {

// The reason when namespaces cannot be made here; empty when they can.
std::string networkNamespaceUnavailable();

// Runs "body" as a task of an event loop on a thread in a new namespace;
// its failure is raised here.
void runInNetworkNamespace(const std::function<void()>& body);

} // namespace quillo::test
