#pragma once
// One headless Chromium driven through WebDriver (Debian's chromium and
// chromium-driver), for the page's tests against a server in the same
// network namespace.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/net/HttpClient.h"
#include "core/runtime/Task.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::test {

inline constexpr const char* chromium = "/usr/bin/chromium";
inline constexpr const char* chromedriver = "/usr/bin/chromedriver";

inline std::string base64Decode(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        auto value = alphabet.find(c);
        if (value == std::string::npos)
            continue;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return bytes;
}

// A WebDriver session of one headless Chromium.
class Browser {
public:
    explicit Browser(const std::filesystem::path& log) : m_port(freePort())
    {
        // The driver and the browser keep their profiles and scratch files in
        // a folder of their own, removed with the session.
        std::vector<std::string> variables{"TMPDIR=" + m_temp.path().string()};
        for (char** variable = environ; *variable; ++variable)
            if (std::string_view(*variable).substr(0, 7) != "TMPDIR=")
                variables.emplace_back(*variable);
        std::vector<char*> environment;
        for (std::string& variable : variables)
            environment.push_back(variable.data());
        environment.push_back(nullptr);
        const std::string port = "--port=" + std::to_string(m_port);
        const std::string logPath = "--log-path=" + log.string();
        const char* argv[] = {chromedriver, port.c_str(), logPath.c_str(), nullptr};
        if (::posix_spawn(&m_driver, chromedriver, nullptr, nullptr, const_cast<char**>(argv), environment.data()) != 0)
            m_driver = -1;
    }
    ~Browser()
    {
        if (!m_session.empty())
            call("DELETE", "/session/" + m_session);
        if (m_driver > 0) {
            ::kill(m_driver, SIGTERM);
            ::waitpid(m_driver, nullptr, 0);
        }
    }

    void start()
    {
        ASSERT_GT(m_driver, 0);
        ASSERT_TRUE(waitUntil([&] { return ready(); }, std::chrono::seconds(30)));
        nlohmann::json capabilities = {{"capabilities",
            {{"alwaysMatch",
                {{"goog:chromeOptions",
                     {{"binary", chromium},
                         {"args",
                             {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                 "--window-size=1100,700",
                                 // A site whose name leads to this machine, as after DNS rebinding.
                                 "--host-resolver-rules=MAP evil.example 127.0.0.1"}}}},
                    {"goog:loggingPrefs", {{"browser", "ALL"}}}}}}}};
        nlohmann::json answer = call("POST", "/session", capabilities);
        m_session = answer["value"]["sessionId"].get<std::string>();
    }
    void open(const std::string& url) { call("POST", path("/url"), {{"url", url}}); }
    // Code run in every page opened from now on, before the page's own scripts.
    void beforeEveryPage(const std::string& code)
    {
        call("POST", path("/goog/cdp/execute"),
            {{"cmd", "Page.addScriptToEvaluateOnNewDocument"}, {"params", {{"source", code}}}});
    }
    nlohmann::json script(const std::string& code)
    {
        return call("POST", path("/execute/sync"), {{"script", code}, {"args", nlohmann::json::array()}})["value"];
    }
    // Runs a script that answers through the callback given as its last argument.
    nlohmann::json asyncScript(const std::string& code)
    {
        return call("POST", path("/execute/async"), {{"script", code}, {"args", nlohmann::json::array()}})["value"];
    }
    // A real click on the first element the selector finds.
    void click(const std::string& selector)
    {
        nlohmann::json element
            = call("POST", path("/element"), {{"using", "css selector"}, {"value", selector}})["value"];
        call("POST", path("/element/") + element.begin().value().get<std::string>() + "/click",
            nlohmann::json::object());
    }
    // Scripts run in the page's frame of that index from now on, or in the page again.
    void frame(int index) { call("POST", path("/frame"), {{"id", index}}); }
    void parentFrame() { call("POST", path("/frame/parent"), nlohmann::json::object()); }
    std::string screenshot() { return call("GET", path("/screenshot"))["value"].get<std::string>(); }
    // The outer size of the browser window, in CSS pixels.
    void windowSize(int width, int height) { call("POST", path("/window/rect"), {{"width", width}, {"height", height}}); }
    nlohmann::json consoleLog() { return call("POST", path("/se/log"), {{"type", "browser"}})["value"]; }

private:
    std::string path(const std::string& command) const { return "/session/" + m_session + command; }
    bool ready()
    {
        if (inTask()) {
            sleep(std::chrono::milliseconds(100));
            try {
                return call("GET", "/status")["value"]["ready"].get<bool>();
            } catch (const std::exception&) {
                return false;
            }
        }
        try {
            return call("GET", "/status")["value"]["ready"].get<bool>();
        } catch (const std::exception&) {
            return false;
        }
    }
    // From a task of a running loop the call waits as a task; otherwise in a loop of its own.
    nlohmann::json call(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr)
    {
        nlohmann::json result;
        auto send = [&] {
            HttpClient client({});
            HttpRequest request;
            request.method = method;
            request.target = target;
            if (!body.is_null()) {
                request.body = body.dump();
                request.headers.emplace_back("Content-Type", "application/json");
            }
            HttpResponse response = client.send({"127.0.0.1", static_cast<std::uint16_t>(m_port)}, request);
            result = nlohmann::json::parse(response.body);
            if (response.status != 200)
                throw std::runtime_error("WebDriver " + target + ": " + response.body);
        };
        if (inTask())
            send();
        else
            runInLoop(send);
        return result;
    }

    int m_port;
    pid_t m_driver = -1;
    TempDir m_temp; // removed after the driver ended
    std::string m_session;
};

} // namespace quillo::test
