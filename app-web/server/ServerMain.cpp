/*
 * Starts the web server, runs it until a signal or a failed start, and takes it down again.
 * runServer checks the command line, the settings and the bind address first, where an error
 * returns a status at once. After that a task on the event loop fills a WebServer with the
 * application, the routes and the listener. The loop runs twice: the first run lasts as long as
 * the service, the second drives the task that shuts it down. A failed start takes the same way
 * out and differs in the exit status.
 */
#include "app-web/server/ServerMain.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>
#include <boost/system/system_error.hpp>

#include "app-web/server/BindAddress.h"
#include "app-web/server/ServerApp.h"
#include "app-web/server/ServerPaths.h"
#include "app-web/web/BrowserRequestCheck.h"
#include "app-web/web/HostCheck.h"
#include "app-web/web/WebInterfaceServer.h"
#include "app-web/web/StaticFiles.h"
#include "app-web/web/WebFrontend.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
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
    // Empty means that choosePublicFolder looks in its default places.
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
    // Lets the parse accept unknown arguments, so that the loop below can name each of them before
    // the program exits with 1.
    app.allow_extras();
    try {
        // A request for help arrives as an exception too. Its type derives from ParseError, so its
        // handler must come first; otherwise help would be logged as an error and exit with 1.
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
    // A folder given on the command line is used or refused. A wrong one does not fall back to the
    // defaults, which could serve other files than the ones asked for.
    if (!option.empty()) {
        if (std::filesystem::is_directory(option, ignored))
            return std::filesystem::path(option);
        if (std::filesystem::exists(option, ignored))
            logger.error("The specified path is not a directory: {}. Give the folder of the web page's files "
                         "with --public-dir.",
                         option);
        else
            logger.error("The specified directory does not exist: {}. Give the folder of the web page's files "
                         "with --public-dir.",
                         option);
        return std::nullopt;
    }
    // Both paths are relative to the current working directory, and the first that is a directory
    // wins.
    for (const char* candidate : {"app-web/public", "public"})
        if (std::filesystem::is_directory(candidate, ignored))
            return std::filesystem::path(candidate);
    logger.error("Found no 'public' directory. Specify the path as a command line argument: --public-dir PATH, "
                 "the folder of the web page's files (app-web/public in the source tree).");
    return std::nullopt;
}

// Why the listener could not bind, in plain words with the next step; no library internals.
std::string listenFailure(const std::exception& error)
{
    // Stays 0 for an exception without an error code, which leads to the default case and the text
    // of what().
    int code = 0;
    std::string message = error.what();
    // The two system_error types are tested one after the other, as either may carry the code. The
    // code's own message replaces what(), which can also name the failing call.
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
        code = system->code().value();
        message = system->code().message();
    } else if (const auto* standard = dynamic_cast<const std::system_error*>(&error)) {
        code = standard->code().value();
        message = standard->code().message();
    }
    switch (code) {
    case EADDRINUSE:
        return "the address is already in use by another program (another Quillo Web, perhaps). Stop that program "
               "or choose another port with --bind-address HOST:PORT.";
    case EACCES:
        return "permission denied: ports below 1024 need administrator rights. Choose a port from 1024 up with "
               "--bind-address HOST:PORT.";
    case EADDRNOTAVAIL:
        return "this machine has no such address. Choose one of its addresses with --bind-address HOST:PORT.";
    default: return message + ". Choose another address with --bind-address HOST:PORT.";
    }
}

// A host name is looked up once, at start; the listener takes its first IPv4 or IPv6 address.
SocketAddress resolveBindAddress(const BindAddress& bind)
{
    // Zeroed hints leave the address family open, so IPv4 and IPv6 both qualify. Naming the stream
    // type avoids the same address coming back once per socket type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int error = ::getaddrinfo(bind.host.c_str(), nullptr, &hints, &found); error != 0 || !found)
        throw std::runtime_error(std::string("The host cannot be resolved: ") + ::gai_strerror(error));
    // Frees the whole result list on every way out, also when the conversion below throws.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, &::freeaddrinfo);
    char text[INET6_ADDRSTRLEN] = {};
    // The address sits in a different field for each family, so the cast must follow ai_family.
    const void* address = found->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    if (!::inet_ntop(found->ai_family, address, text, sizeof text))
        throw std::runtime_error("The host cannot be resolved");
    return SocketAddress{text, bind.port};
}

// The web interface of a running server: the application, the page and the
// listener, stopped in that order.
struct WebServer {
    // Later members are made from earlier ones: the frontend refers to the application, and the
    // listener to the router. Hence the order here, in serve and, reversed, in destroy.
    std::unique_ptr<BramoServerApp> app;
    std::unique_ptr<HttpRouter> router;
    std::unique_ptr<web::WebFrontend> frontend;
    std::unique_ptr<web::StaticFiles> publicFiles;
    std::unique_ptr<HttpServer> listener;

    // Routes the page and the public folder and listens; false (logged) when
    // there is no public folder or the address cannot be bound.
    bool serve(const std::string& publicDir, const SocketAddress& address, const std::string& addressText,
               const std::vector<std::string>& allowedHosts)
    {
        // The routes of the page and of the public folder are in the router before the listener
        // opens, so the first request already finds them.
        router = std::make_unique<HttpRouter>();
        frontend = std::make_unique<web::WebFrontend>(*app);
        frontend->addRoutes(*router);
        auto folder = choosePublicFolder(publicDir);
        if (!folder)
            return false;
        logger.info("Public folder: {}", folder->string());
        publicFiles = std::make_unique<web::StaticFiles>(*folder);
        publicFiles->addRoute(*router);
        listener = std::make_unique<HttpServer>(*router, nullptr, web::webInterfaceServerOptions());
        const bool loopbackOnly = web::isLoopbackAddress(address.ip);
        // The accepted host names come from the host as typed, the resolved address, the machine's
        // names and the settings. Parsing the text again does not throw here, as runServer has
        // already parsed the same text. The check is set before listen, so it applies from the
        // first request.
        listener->setRequestCheck(web::webInterfaceRequestCheck(web::AllowedHosts(
            BindAddress::parse(addressText).host, address.ip, web::MachineNames::current(), allowedHosts)));
        try {
            listener->listen(address);
        } catch (const std::exception& e) {
            logger.error("Cannot listen on {}: {}", addressText, listenFailure(e));
            // With no listener left, shutdown skips it and does not log that it stopped listening.
            listener.reset();
            return false;
        }
        if (!loopbackOnly)
            logger.warn("The web interface listens on {}, which is not a loopback address: the page has no login, "
                        "so anyone who can reach this address can read the page (libraries, devices and pairing "
                        "codes) and answer its questions: pair devices and accept library invitations",
                        addressText);
        logger.info("Web interface: http://{}/", addressText);
        return true;
    }

    // Dropped in the reverse order of making.
    void destroy()
    {
        // The listener goes before the router and the handlers it calls into. Call this after
        // shutdown has finished.
        listener.reset();
        publicFiles.reset();
        frontend.reset();
        router.reset();
        app.reset();
    }

    // The application first, the listener last.
    void shutdown()
    {
        // Each part is tested because a failed start can leave it unset: the application when its
        // constructor threw, the listener when there was no public folder.
        if (app)
            app->shutdown();
        if (listener) {
            listener->shutdown();
            logger.info("Web interface stopped listening.");
        }
        if (frontend)
            frontend->shutdown();
    }
};

} // namespace

int runServer(int argc, char** argv)
{
    Options options;
    // Help and command line errors end here, before settings are read or the loop is made.
    if (auto status = parseOptions(argc, argv, options))
        return *status;

    setupErrorHandling();
    setProcessLimits();

    logger.info("Starting Quillo Web {}", programVersion);

    EventLoop loop;
    Settings settings(settingsFile);
    settings.warnAboutUnknownKeys(knownServerSettings());
    ServerPaths paths;
    try {
        paths = ServerPaths::fromSettings(settings);
    } catch (const std::exception& e) {
        logger.error("Failed to start the server: {}", e.what());
        return 1;
    }

    SocketAddress listenAddress;
    try {
        listenAddress = resolveBindAddress(BindAddress::parse(options.bindAddress));
    } catch (const std::exception& e) {
        logger.error("Invalid bind address '{}': {}. Give the web interface's address as HOST:PORT with "
                     "--bind-address.",
                     options.bindAddress, e.what());
        return 1;
    }
    logger.info("Bind address: {}", options.bindAddress);

    // From here on a termination signal ends the loop, also while the libraries load.
    loop.exitOnSignals({SIGINT, SIGTERM});
    addStorageHandler(std::make_shared<XAVCStorageHandler>());
    installTileScheduler();

    BramoServerApp::Options appOptions;
    appOptions.paths = paths;
    // The path is never empty, so the application always runs with its sync server here.
    appOptions.identityFolder = getStandardPath(StandardPath::userConfig) / "quillo-web" / "auth";
    WebServer web;
    // The task below writes this variable and web by reference. Both outlive it, because the
    // shutdown task joins it before the function returns.
    int exitStatus = 0;
    // Made in a task of the loop, so a termination signal while it waits is not lost.
    Task starting = runTask([&] {
        try {
            web.app = std::make_unique<BramoServerApp>(appOptions);
        } catch (const std::exception& e) {
            logger.error("Failed to start the server: {}", e.what());
            exitStatus = 1;
            // Ends the first run of the loop, so a failed start goes through the same shutdown as
            // a signal does.
            loop.exit();
            return;
        }
        if (!web.serve(options.publicDir, listenAddress, options.bindAddress,
                       settings.getStringList("global", "allowedHosts"))) {
            exitStatus = 1;
            loop.exit();
        }
    });

    try {
        // Returns after a termination signal or after the starting task has called exit.
        loop.run();
    } catch (const std::exception& e) {
        logger.fatal("Uncaught exception thrown from main loop: {}", e.what());
        std::abort();
    }

    if (exitStatus == 0)
        logger.info("Event loop has exited. Shutting down...");
    else
        logger.info("The server did not start (see the error above). Shutting down...");
    // The shutdown waits for tasks, so it runs as a task of the loop.
    runTask([&] {
        // A signal can arrive while the starting task is still making the application. It is
        // joined first, so that shutdown does not meet a WebServer that is still being filled.
        starting.joinUninterruptible();
        web.shutdown();
        loop.exit();
    });
    // Runs the loop again, because the shutdown task needs it to make progress; that task ends
    // this run with its own exit.
    loop.run();
    // Comes after the second run, when the shutdown is complete and nothing in it still uses these
    // objects.
    web.destroy();
    // A failed start returns its status here and skips the closing steps below, which belong to a
    // normal end.
    if (exitStatus != 0)
        return exitStatus;
    profile::profileProcessEnd();
    shutdownAppInstance();
    return 0;
}

} // namespace quillo
