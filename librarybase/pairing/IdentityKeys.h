#pragma once
// This device's key pair and self-signed certificate, in PEM form.
#include <memory>
#include <string>
#include <string_view>

#include "base/net/Http.h"
#include "librarybase/pairing/DeviceRecords.h"

struct evp_pkey_st;

namespace quillo {

using KeyHandle = std::shared_ptr<evp_pkey_st>;

// A new RSA 3072-bit key with exponent 65537. Takes about a second: call it
// on a worker thread. Throws when OpenSSL fails.
KeyHandle generateDeviceKey();

// An X.509 v3 certificate of the key, self-signed with SHA-256: serial of 16
// random bytes, subject and issuer CN of the host id's 64 hex digits, valid
// from a day ago to 99991231235959Z, for TLS server and client use.
X509Handle issueDeviceCertificate(const KeyHandle& key, const HostID& hostID);

// Unencrypted PKCS#8 and X.509 PEM texts.
std::string keyToPem(const KeyHandle& key);
std::string certificateToPem(const X509Handle& certificate);

// Null when the text holds no RSA or EC private key, or no certificate.
KeyHandle keyFromPem(std::string_view pem);
X509Handle certificateFromPem(std::string_view pem);

// Whether the certificate belongs to the key and has not expired.
bool certificateFitsKey(const X509Handle& certificate, const KeyHandle& key);

} // namespace quillo
