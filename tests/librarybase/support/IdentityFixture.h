#pragma once
// Identity folders for tests. Making an RSA key takes about a second, so a
// few identities are made once per test run and copied into each test's
// folder.
#include <filesystem>

namespace quillo::test {

// Copies prepared identity number "which" (0..3: host.json, key.pem,
// cert.pem) into "folder", which is created.
void copyPreparedIdentity(int which, const std::filesystem::path& folder);

} // namespace quillo::test
