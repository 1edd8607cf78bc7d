/*
 * Makes a P-256 key and a self-signed certificate for it, writes both as PEM files into the given
 * folder, and returns their paths with the key's hash, which tests use for pinning.
 */
#include "TestCertificate.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace quillo::test {

TestCertificate makeTestCertificate(const std::filesystem::path& folder, const std::string& name)
{
    // The smart pointers free both OpenSSL objects on every way out, including the exceptions
    // below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate)
        throw std::runtime_error("Failed to make a test key");
    // The field counts from zero, so 2 stands for X.509 version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Valid from an hour ago until 365 days ahead, so a small clock difference does no harm.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(certificate.get(), subject);
    X509_set_pubkey(certificate.get(), key.get());
    // Signing comes last because the signature covers the fields set above.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("Failed to sign a test certificate");

    TestCertificate result;
    result.files.key = folder / (name + "-key.pem");
    result.files.certificate = folder / (name + "-cert.pem");
    FILE* file = std::fopen(result.files.key.c_str(), "w");
    PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    file = std::fopen(result.files.certificate.c_str(), "w");
    PEM_write_X509(file, certificate.get());
    std::fclose(file);
    result.keyHash = certificateKeyHash(certificate.get());
    return result;
}

} // namespace quillo::test
