#pragma once
// The peer of the HTTPS benchmarks: certificates made by the openssl tool,
// "openssl s_server -WWW" serving a folder, and curl fetching from it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/net/Tls.h"
#include "bench/support/ScratchFolder.h"

namespace quillo::bench {

inline bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool hasCurlAndOpenSSL() { return runCommand("command -v curl >/dev/null && command -v openssl >/dev/null"); }

// A P-256 key and self-signed certificate.
inline TlsFiles makeCertificate(const std::filesystem::path& folder, const std::string& name)
{
    TlsFiles files{folder / (name + "-cert.pem"), folder / (name + "-key.pem")};
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" +
                                name + " -keyout '" + files.key.string() + "' -out '" + files.certificate.string() +
                                "' >/dev/null 2>&1";
    if (!runCommand(command))
        throw std::runtime_error("openssl could not make a certificate");
    return files;
}

// A scratch folder holding a server's and a client's certificate.
struct CertificateFolder {
    explicit CertificateFolder(const std::string& name)
        : folder(name), server(makeCertificate(folder.path(), "server")), client(makeCertificate(folder.path(), "client"))
    {
    }
    ScratchFolder folder;
    TlsFiles server;
    TlsFiles client;
};

// "openssl s_server -WWW" serving the files of a folder on 127.0.0.1 until
// destroyed.
class OpenSSLWebServer {
public:
    OpenSSLWebServer(const std::filesystem::path& folder, const TlsFiles& files)
        : m_port(20000 + static_cast<int>(::getpid() % 20000))
    {
        m_child = ::fork();
        if (m_child == 0) {
            if (::chdir(folder.c_str()) != 0)
                _exit(127);
            const std::string accept = "127.0.0.1:" + std::to_string(m_port);
            ::execlp("openssl", "openssl", "s_server", "-WWW", "-quiet", "-accept", accept.c_str(), "-cert",
                     files.certificate.c_str(), "-key", files.key.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~OpenSSLWebServer()
    {
        ::kill(m_child, SIGTERM);
        ::waitpid(m_child, nullptr, 0);
    }
    OpenSSLWebServer(const OpenSSLWebServer&) = delete;
    OpenSSLWebServer& operator=(const OpenSSLWebServer&) = delete;

    std::string url(const std::string& file) const { return "https://127.0.0.1:" + std::to_string(m_port) + "/" + file; }

    // Waits until the file can be fetched.
    bool waitFor(const std::string& file) const
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (runCommand("curl -sk -o /dev/null --max-time 1 -r 0-0 " + url(file)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // curl fetching the whole file and dropping it.
    bool fetch(const std::string& file) const { return runCommand("curl -sk --fail -o /dev/null " + url(file)); }

private:
    int m_port;
    pid_t m_child;
};

} // namespace quillo::bench
