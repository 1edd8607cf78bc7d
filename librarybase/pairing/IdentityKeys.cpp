/*
 * Creates a device's RSA key and a self-signed certificate carrying its host ID, converts both to
 * and from PEM, and checks that a pair belongs together. Creating and writing throw on failure,
 * while reading returns a null handle for unusable text. certificateFitsKey accepts such null
 * handles, so results of reading can go straight into it.
 */
#include "librarybase/pairing/IdentityKeys.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/text/Hex.h"

namespace quillo {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio memoryBio() { return Bio(BIO_new(BIO_s_mem()), BIO_free); }

// The bio reads the caller's text in place, so the text must outlive it.
Bio readBio(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free); }

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    // The data belongs to the bio and has no terminating zero; it is copied by size before the bio
    // is freed.
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

void check(int ok, const char* what)
{
    // OpenSSL calls report failure as 0 or a negative number; pointer tests arrive here as 0 or 1.
    if (ok <= 0)
        throw std::runtime_error(std::string("Failed to create the device certificate: ") + what);
}

void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate because it signs itself. The "hash" extension
    // takes the public key from this context.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so the extension is freed here in either case, before check can
    // throw.
    X509_EXTENSION_free(extension);
    check(added, "extension");
}

} // namespace

KeyHandle generateDeviceKey()
{
    EVP_PKEY* key = EVP_RSA_gen(3072);
    if (!key)
        throw std::runtime_error("Failed to generate the device key");
    return KeyHandle(key, EVP_PKEY_free);
}

X509Handle issueDeviceCertificate(const KeyHandle& key, const HostID& hostID)
{
    X509Handle certificate(X509_new(), X509_free);
    check(certificate != nullptr, "memory");
    X509* x509 = certificate.get();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    check(X509_set_version(x509, 2), "version");

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "serial");
    // The two masks keep the first byte within 0x40 to 0x7F: 0xFF becomes 0x7F and 0x00 becomes
    // 0x40. The number thus encodes in exactly 16 bytes, with no sign byte added and no leading
    // zero dropped.
    serial[0] &= 0x7F; // positive
    serial[0] |= 0x40; // and of full length
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    check(serialNumber != nullptr && BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(x509)) != nullptr, "serial");
    BN_free(serialNumber);

    // At two digits a byte, the 32-byte ID fills the 64 characters a common name may have.
    std::string commonName = toHex(hostID, true);
    X509_NAME* name = X509_get_subject_name(x509);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
          "name");
    check(X509_set_issuer_name(x509, name), "issuer");
    // Starting a day in the past lets peers whose clocks run up to 24 hours behind accept a new
    // certificate.
    check(X509_gmtime_adj(X509_getm_notBefore(x509), -24L * 3600) != nullptr, "validity");
    // The date X.509 reserves for certificates without a defined expiry.
    check(ASN1_TIME_set_string(X509_getm_notAfter(x509), "99991231235959Z"), "validity");
    check(X509_set_pubkey(x509, key.get()), "public key");

    addExtension(x509, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(x509, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(x509, NID_ext_key_usage, "serverAuth,clientAuth");
    // Computed from the public key, so it must come after X509_set_pubkey.
    addExtension(x509, NID_subject_key_identifier, "hash");
    // Signing comes last, because the signature covers all the fields set above.
    check(X509_sign(x509, key.get(), EVP_sha256()), "signature");
    return certificate;
}

std::string keyToPem(const KeyHandle& key)
{
    Bio bio = memoryBio();
    if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("Failed to write the device key");
    return bioText(bio.get());
}

std::string certificateToPem(const X509Handle& certificate)
{
    Bio bio = memoryBio();
    if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1)
        throw std::runtime_error("Failed to write the device certificate");
    return bioText(bio.get());
}

KeyHandle keyFromPem(std::string_view pem)
{
    Bio bio = readBio(pem);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    // A failed parse leaves entries in the thread's OpenSSL error queue, where a later, unrelated
    // TLS call could mistake them for its own.
    ERR_clear_error();
    if (!key)
        return nullptr;
    // The handle takes ownership before the type test, so a rejected key is freed.
    KeyHandle handle(key, EVP_PKEY_free);
    int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC)
        return nullptr;
    return handle;
}

X509Handle certificateFromPem(std::string_view pem)
{
    Bio bio = readBio(pem);
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    ERR_clear_error();
    return certificate ? X509Handle(certificate, X509_free) : nullptr;
}

bool certificateFitsKey(const X509Handle& certificate, const KeyHandle& key)
{
    // The order of the tests keeps null handles away from OpenSSL.
    bool fits = certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
    ERR_clear_error();
    if (!fits)
        return false;
    // The comparison gives 0 for a date it cannot read, so such a certificate does not fit, just
    // like an expired one.
    return X509_cmp_current_time(X509_get0_notAfter(certificate.get())) > 0;
}

} // namespace quillo
