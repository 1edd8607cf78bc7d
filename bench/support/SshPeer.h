#pragma once
// A throwaway sshd in the far namespace of a VethNetwork, on a scratch host
// key and one authorized scratch key, and the copies a person would make
// over it: tar (sparse) piped through ssh, and rsync -a over ssh. Both use
// ssh's default cipher. Root logs in; sshd's privilege separation folder
// must exist (the benchmark's own mount namespace can provide it).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/support/ChildProcess.h"
#include "bench/support/VethNetwork.h"

namespace quillo::bench {

class SshPeer {
public:
    static constexpr int port = 2222;

    SshPeer(const VethNetwork& network, const std::filesystem::path& folder) : m_folder(folder)
    {
        std::filesystem::create_directories(folder);
        for (const char* key : {"host_key", "client_key"})
            if (!runShell("ssh-keygen -q -t ed25519 -N '' -f " + shellQuoted((folder / key).string()) + " </dev/null"))
                throw std::runtime_error("ssh-keygen failed");
        std::filesystem::copy_file(folder / "client_key.pub", folder / "authorized_keys");
        std::ofstream(folder / "sshd_config")
            << "Port " << port << "\nListenAddress " << VethNetwork::farAddress << "\nHostKey "
            << (folder / "host_key").string() << "\nAuthorizedKeysFile " << (folder / "authorized_keys").string()
            << "\nPidFile " << (folder / "sshd.pid").string()
            << "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
               "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
               "X11Forwarding no\nPrintMotd no\nPrintLastLog no\n";
        m_sshd = ChildProcess(
            network.in({"/usr/sbin/sshd", "-D", "-e", "-f", (folder / "sshd_config").string()}), folder / "sshd.log");
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (runShell(ssh() + " true 2>/dev/null"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error(
            "sshd does not answer: " + shellOutput("cat " + shellQuoted((folder / "sshd.log").string())));
    }

    // The ssh command to the far side, without its remote command.
    std::string ssh() const
    {
        return "ssh -F /dev/null -i " + shellQuoted((m_folder / "client_key").string()) + " -p " + std::to_string(port)
            + " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR root@"
            + VethNetwork::farAddress;
    }

    // The folder sent as a sparse tar stream and unpacked into "into" on the far side.
    bool tarCopy(const std::filesystem::path& folder, const std::filesystem::path& into) const
    {
        return runShell("tar -S -cf - -C " + shellQuoted(folder.parent_path().string()) + " "
            + shellQuoted(folder.filename().string()) + " | " + ssh() + " "
            + shellQuoted("mkdir -p " + shellQuoted(into.string()) + " && tar -xf - -C " + shellQuoted(into.string())));
    }

    // The folder copied with rsync -a into "into" on the far side (a path without spaces).
    bool rsyncCopy(const std::filesystem::path& folder, const std::filesystem::path& into) const
    {
        return runShell("rsync -a -e " + shellQuoted(ssh().substr(0, ssh().rfind(" root@"))) + " "
            + shellQuoted(folder.string()) + " root@" + VethNetwork::farAddress + ":" + into.string() + "/");
    }

private:
    std::filesystem::path m_folder;
    ChildProcess m_sshd;
};

} // namespace quillo::bench
