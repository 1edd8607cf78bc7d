#pragma once
// The web interface: the page on GET "/" and the WebSocket "/ws" that keeps
// its four live components current. A component is re-rendered 20 ms after
// the last change of a burst (at most 200 ms after the first) and the one
// text is sent to every connection subscribed to it, each connection by a
// task of its own: one that does not read holds up no other (while its
// send waits, only the latest update of each component stays queued for
// it). Loop thread only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app-web/server/LibraryInfo.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "core/runtime/Time.h"
#include "core/signal/Signal.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo {
class BramoServerApp;
class DelayedAction;
class HttpRouter;
class WebSocket;
struct HttpRequest;
} // namespace quillo

namespace quillo::web {

class WebPairingUI;

class WebFrontend {
public:
    // What the page shows and the actions of its buttons.
    struct Model {
        std::function<std::vector<std::shared_ptr<LibraryInfo>>()> libraries;
        Signal<>* librariesChangeSignal = nullptr;
        std::function<std::vector<registry::SyncDeviceInfo>()> devices;
        Signal<>* devicesChangeSignal = nullptr;
        WebPairingUI* pairingUI = nullptr;
        std::function<void()> acceptRequest;
        std::function<void()> declineRequest;
    };

    struct Timing {
        Duration renderDelay = std::chrono::milliseconds(20);
        Duration renderMaxDelay = std::chrono::milliseconds(200);
    };

    // Messages from the browser above this size end the connection.
    static constexpr std::size_t messageLimit = 64 * 1024;

    explicit WebFrontend(BramoServerApp& app);
    explicit WebFrontend(Model model);
    WebFrontend(Model model, Timing timing);
    ~WebFrontend();
    WebFrontend(const WebFrontend&) = delete;
    WebFrontend& operator=(const WebFrontend&) = delete;

    // GET "/", GET "/ws" and its trailing-slash variant.
    void addRoutes(HttpRouter& router);

    std::string renderPage() const;

    // The command loop of one browser connection.
    void processWS(WebSocket& connection);
    void subscribeToComponent(const std::string& name, WebSocket& connection);
    void unsubscribeFromComponent(const std::string& name, WebSocket& connection);
    void unsubscribeAll(WebSocket& connection);
    std::size_t subscriberCount(const std::string& name) const;

    // Stops the render actions and drops every connection to the sources.
    void shutdown();

private:
    struct Component;
    using Renderer = std::function<std::string()>;

    void addComponent(const std::string& name, Signal<>& source, Renderer renderer);
    void addEvent(const std::string& name, std::function<void()> action);
    void updateActivities();
    void runEvent(const std::string& name);
    // An answer naming its question; false for another event.
    bool runQuestionAnswer(const std::string& event);
    // What waits to be sent to one connection, and its sender.
    struct Outbox {
        std::vector<std::pair<std::string, std::string>> pending; // component and its latest update, in order
        Task sender;
        bool sending = false;
    };
    void queueUpdate(WebSocket& connection, const std::string& component, const std::string& update);
    void sendQueued(WebSocket& connection);
    // Drops what waits for the connection, ends its sender and waits until
    // no send to it is under way.
    void endSends(WebSocket& connection);

    Model m_model;
    Timing m_timing;
    std::map<std::string, std::unique_ptr<Component>> m_components;
    std::map<std::string, std::function<void()>> m_events;
    Connection m_activitiesChangeConnection;
    Signal<> m_activitiesChangeSignal;
    ConnectionContainer m_activitiesConnections;
    std::map<WebSocket*, Outbox> m_outboxes;
    ManualEvent m_sendEnded;
    Signal<> m_requestChangeSignal;
    Connection m_requestConnection;
    // Stands in for a source the model lacks.
    Signal<> m_silentSignal;
};

} // namespace quillo::web
