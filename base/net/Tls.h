#pragma once
// TLS set-up of the HTTPS server and client: this device's key and
// certificate from PEM files, TLS 1.2 and up (1.3 preferred), ECDHE with
// AEAD ciphers only, no renegotiation, no compression. Chains are never
// validated: peers are told apart by their key hash alone.
#include <filesystem>
#include <memory>

namespace quillo {

struct TlsFiles {
    std::filesystem::path certificate; // PEM
    std::filesystem::path key;         // PEM
};

// The server context: every client must present a certificate (any).
// Throws when a file cannot be used.
class TlsServerContext {
public:
    explicit TlsServerContext(const TlsFiles& files);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillo
