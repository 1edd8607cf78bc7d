#pragma once
// A fresh P-256 key and self-signed certificate in PEM files, for TLS tests.
#include <filesystem>
#include <string>

#include "base/net/KeyHash.h"
#include "base/net/Tls.h"

namespace quillo::test {

struct TestCertificate {
    TlsFiles files;
    KeyHash keyHash{};
};

// Writes "<name>-key.pem" and "<name>-cert.pem" into the folder.
TestCertificate makeTestCertificate(const std::filesystem::path& folder, const std::string& name);

} // namespace quillo::test
