#include "app-web/server/ServerMain.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "app-web/server/BindAddress.h"
#include "app-web/server/ServerApp.h"
#include "app-web/server/ServerPaths.h"
#include "base/image/TileScheduler.h"
#include "base/instance/AppInstance.h"
#include "base/storage/Storage.h"
#include "base/profiling/Profile.h"
#include "core/activity/Activity.h"
#include "core/log/Log.h"
#include "core/paths/StandardPaths.h"
#include "core/process/FatalError.h"
#include "core/process/ProcessSetup.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/settings/Settings.h"
#include "librarystorage/import/XAVCStorageHandler.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.web.app");
constexpr const char* programVersion = "1.0.0-rc.49";
constexpr const char* settingsFile = "/etc/quillo/quillo-web.settings";

struct Options {
    std::string publicDir;
    std::string bindAddress = "127.0.0.1:8080";
};

// Parses the command line; a result means "exit with this status now".
std::optional<int> parseOptions(int argc, char** argv, Options& options)
{
    CLI::App app("Quillo Web, the photo-library server", "quillo-web");
    app.add_option("-p,--public-dir", options.publicDir, "Path to the \"public\" directory");
    app.add_option("-b,--bind-address", options.bindAddress,
                   "Bind address for the web interface - \"127.0.0.1:8080\" by default");
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        logger.error("Invalid command line: {}", e.what());
        std::cout << app.help();
        return 1;
    }
    if (!app.remaining().empty()) {
        for (const auto& extra : app.remaining())
            logger.error("Unrecognized command line option: {}", extra);
        std::cout << app.help();
        return 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> choosePublicFolder(const std::string& option)
{
    std::error_code ignored;
    if (!option.empty()) {
        if (std::filesystem::is_directory(option, ignored))
            return std::filesystem::path(option);
        if (std::filesystem::exists(option, ignored))
            logger.error("The specified path is not a directory: {}", option);
        else
            logger.error("The specified directory does not exist: {}", option);
        return std::nullopt;
    }
    for (const char* candidate : {"app-web/public", "public"})
        if (std::filesystem::is_directory(candidate, ignored))
            return std::filesystem::path(candidate);
    logger.error("Found no 'public' directory. Specify the path as a command line argument.");
    return std::nullopt;
}

} // namespace

int runServer(int argc, char** argv)
{
    Options options;
    if (auto status = parseOptions(argc, argv, options))
        return *status;

    setupErrorHandling();
    setProcessLimits();

    logger.info("Starting Quillo Web {}", programVersion);

    EventLoop loop;
    Settings settings(settingsFile);
    ServerPaths paths = ServerPaths::fromSettings(settings);

    auto publicFolder = choosePublicFolder(options.publicDir);
    if (!publicFolder)
        return 1;

    try {
        BindAddress::parse(options.bindAddress);
    } catch (const std::exception& e) {
        logger.error("Invalid bind address '{}': {}", options.bindAddress, e.what());
        return 1;
    }
    logger.info("Public folder: {}", publicFolder->string());
    logger.info("Bind address: {} (the web interface does not listen yet)", options.bindAddress);

    // From here on a termination signal ends the loop, also while the libraries load.
    loop.exitOnSignals({SIGINT, SIGTERM});
    addStorageHandler(std::make_shared<XAVCStorageHandler>());
    installTileScheduler();

    // Made after the command line passed its checks, so an early exit leaves no library loaded. It is
    // made in a task of the loop, so a termination signal while it waits is not lost.
    BramoServerApp::Options appOptions;
    appOptions.paths = paths;
    appOptions.identityFolder = getStandardPath(StandardPath::userConfig) / "quillo-web" / "auth";
    std::unique_ptr<BramoServerApp> app;
    bool startFailed = false;
    Task starting = runTask([&] {
        try {
            app = std::make_unique<BramoServerApp>(appOptions);
        } catch (const std::exception& e) {
            logger.error("Failed to start the server: {}", e.what());
            startFailed = true;
            loop.exit();
        }
    });

    try {
        loop.run();
    } catch (const std::exception& e) {
        logger.fatal("Uncaught exception thrown from main loop: {}", e.what());
        std::abort();
    }

    logger.info("Event loop has exited. Shutting down...");
    // The shutdown waits for tasks, so it runs as a task of the loop.
    runTask([&] {
        starting.joinUninterruptible();
        if (app)
            app->shutdown();
        loop.exit();
    });
    loop.run();
    if (startFailed)
        return 1;
    app.reset();
    profile::profileProcessEnd();
    shutdownAppInstance();
    return 0;
}

} // namespace quillo
