#pragma once
// A consistency check of a library's store, for tests and diagnostics:
// the NodeID map agrees with the slots, every owner link agrees with the
// owning fields, and the URL map agrees with the slots' URLs.
#include <string>
#include <vector>

namespace quillo {

class Library;

// One line per violation found; empty when the store is consistent.
std::vector<std::string> checkStoreInvariants(Library& library);

} // namespace quillo
