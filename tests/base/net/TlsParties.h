#pragma once
// A server, a client and a third party with certificates of their own, for TLS tests.
#include <optional>

#include <gtest/gtest.h>

#include "TestCertificate.h"
#include "base/net/HttpClient.h"
#include "support/TempDir.h"

namespace quillo::test {

class TlsParties : public ::testing::Test {
protected:
    TempDir dir;
    TestCertificate serverCertificate = makeTestCertificate(dir.path(), "server");
    TestCertificate clientCertificate = makeTestCertificate(dir.path(), "client");
    TestCertificate otherCertificate = makeTestCertificate(dir.path(), "other");

    // The client's certificate, pinned to the key when one is given.
    HttpClientSettings clientSettings(std::optional<KeyHash> pin = std::nullopt) const
    {
        HttpClientSettings settings;
        settings.tls = clientCertificate.files;
        settings.pin = pin;
        return settings;
    }
};

} // namespace quillo::test
