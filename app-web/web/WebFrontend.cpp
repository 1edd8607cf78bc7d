/*
 * Serves the page and keeps open copies of it current over web sockets. A change signal nudges the
 * delayed action of its component, which renders the markup once and puts it into the outbox of
 * each subscribed socket; a sending task per socket empties that outbox. Commands from the page
 * arrive in processWS, which subscribes, unsubscribes or runs an event. Subscriptions and outboxes
 * are keyed by the socket's address, so both must be gone before the socket is.
 */
#include "app-web/web/WebFrontend.h"

#include <algorithm>
#include <cctype>

#include "app-web/server/ServerApp.h"
#include "app-web/web/BrowserRequestCheck.h"
#include "app-web/web/PageTemplates.h"
#include "app-web/web/WSRequest.h"
#include "app-web/web/WebFrontendLog.h"
#include "app-web/web/WebPairingUI.h"
#include "base/net/HttpRouter.h"
#include "base/net/WebSocket.h"
#include "core/activity/Activity.h"
#include "core/log/Log.h"
#include "core/runtime/DelayedAction.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"

namespace quillo::web {

namespace {

constexpr LogChannel logger("bramo.web.frontend");

// Renders into a text; a failure is logged and the text so far is used.
std::string renderLogged(const char* failureText, const std::function<void(HtmlWriter&)>& write)
{
    HtmlWriter out;
    try {
        write(out);
    } catch (const InterruptedException&) {
        // An interruption asks the task to stop, so it is passed on and not logged as a failed
        // rendering.
        throw;
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, failureText, e);
    }
    return out.take();
}

std::vector<ActivityView> runningActivities()
{
    std::vector<ActivityView> views;
    for (const auto& activity : activeActivities())
        views.push_back(activityView(*activity));
    return views;
}

} // namespace

struct WebFrontend::Component {
    std::string name;
    // Carries the update message of each rendering.
    Signal<const std::string&> changeSignal;
    // Nudged by the source signal; renders and emits changeSignal when it runs.
    std::shared_ptr<DelayedAction> renderAction;
    // Keyed by address without ownership: processWS removes the entries of a socket before it
    // returns.
    std::map<WebSocket*, Connection> subscriptions;
    ConnectionContainer connections;
    Renderer renderer;
};

// The model keeps references and pointers into the app, so the app must outlive this object.
WebFrontend::WebFrontend(BramoServerApp& app)
    : WebFrontend(Model{[&app] { return app.libraries(); }, &app.librariesChangeSignal(),
                        [&app] { return app.devices(); }, &app.devicesChangeSignal(), &app.pairingUI(),
                        [&app] { app.acceptRequest(); }, [&app] { app.declineRequest(); }})
{
}

WebFrontend::WebFrontend(Model model) : WebFrontend(std::move(model), Timing{}) {}

WebFrontend::WebFrontend(Model model, Timing timing) : m_model(std::move(model)), m_timing(timing)
{
    // m_silentSignal takes the place of a signal the model lacks, as addComponent needs one to
    // connect to. A missing data function likewise gives an empty list.
    addComponent("library-list", m_model.librariesChangeSignal ? *m_model.librariesChangeSignal : m_silentSignal, [this] {
        auto libraries = m_model.libraries ? m_model.libraries() : std::vector<std::shared_ptr<LibraryInfo>>{};
        return renderLogged("Failed to render library list", [&](HtmlWriter& out) { writeLibraryList(out, libraries); });
    });
    addComponent("device-list", m_model.devicesChangeSignal ? *m_model.devicesChangeSignal : m_silentSignal, [this] {
        return renderLogged("Failed to device library list", [&](HtmlWriter& out) {
            writeDeviceList(out, m_model.devices ? m_model.devices() : std::vector<registry::SyncDeviceInfo>{});
        });
    });
    addComponent("pairing-request", m_requestChangeSignal, [this] {
        return renderLogged("Failed to render pairing request", [&](HtmlWriter& out) {
            writePairingRequest(out, m_model.pairingUI ? m_model.pairingUI->currentRequest() : RequestInfo{});
        });
    });
    // The request the signal carries is ignored: the renderer asks for currentRequest when it
    // runs, so after several quick changes it shows the question of that moment.
    if (m_model.pairingUI)
        m_requestConnection = m_model.pairingUI->requestChangeSignal().connect(
            [this](const RequestInfo&) { m_requestChangeSignal.emit(); });
    addComponent("activity-list", m_activitiesChangeSignal, [] {
        return renderLogged("Failed to render activity list",
                            [](HtmlWriter& out) { writeActivityList(out, runningActivities()); });
    });
    addEvent("accept-pairing-request", m_model.acceptRequest);
    addEvent("decline-pairing-request", m_model.declineRequest);
    m_activitiesChangeConnection.disconnect();
    m_activitiesChangeConnection = activitiesChangedSignal().connect([this] { updateActivities(); });
    // Connects to the activities that already run, which the signal connected above has not
    // announced to this object.
    updateActivities();
}

WebFrontend::~WebFrontend() { shutdown(); }

void WebFrontend::addComponent(const std::string& name, Signal<>& source, Renderer renderer)
{
    auto component = std::make_unique<Component>();
    component->name = name;
    component->renderer = std::move(renderer);
    // Stays valid when the component moves into the map below, since only the unique_ptr moves and
    // not the object it owns.
    Component* raw = component.get();
    // The update is written once and the same text sent to every subscriber.
    component->renderAction = delayedAction(m_timing.renderDelay, [raw] {
        const std::string update = writeWSUpdate(raw->name, raw->renderer());
        raw->changeSignal.emit(update);
    });
    component->renderAction->maxDelay(m_timing.renderMaxDelay);
    // Held weakly, so that the connection does not keep the action alive; a change that comes
    // after its end does nothing.
    std::weak_ptr<DelayedAction> action = component->renderAction;
    component->connections += source.connect([action] {
        if (auto held = action.lock())
            held->nudge();
    });
    m_components[name] = std::move(component);
}

void WebFrontend::addEvent(const std::string& name, std::function<void()> action)
{
    // An empty function is not registered: runEvent then finds no entry and ignores the event,
    // whereas calling the empty function would throw.
    if (action)
        m_events[name] = std::move(action);
}

void WebFrontend::updateActivities()
{
    // The connections are rebuilt from nothing on each change of the set; adding to them would
    // connect a continuing activity twice and keep those of ended ones.
    m_activitiesConnections.clear();
    for (const auto& activity : activeActivities()) {
        m_activitiesConnections += activity->stateChangeSignal().connect(
            [this](Activity::State) { m_activitiesChangeSignal.emit(); });
        m_activitiesConnections += activity->amountChangeSignal().connect(
            [this](std::int64_t, std::int64_t) { m_activitiesChangeSignal.emit(); });
        m_activitiesConnections += activity->propertiesChangeSignal().connect([this] { m_activitiesChangeSignal.emit(); });
    }
    // Emitted even when no activity is left, so that the list on the page becomes empty.
    m_activitiesChangeSignal.emit();
}

// Reads the model at the time of the request and does not wait for a delayed rendering. A source
// the model lacks leaves its part of the content at the default.
std::string WebFrontend::renderPage() const
{
    PageContent content;
    if (m_model.libraries)
        content.libraries = m_model.libraries();
    if (m_model.devices)
        content.devices = m_model.devices();
    if (m_model.pairingUI)
        content.request = m_model.pairingUI->currentRequest();
    content.activities = runningActivities();
    // Served at "/" only, so the site root is "./".
    return web::renderPage(content, "./");
}

void WebFrontend::addRoutes(HttpRouter& router)
{
    router.add("GET", "/", [this](HttpRequest&) {
        HttpResponse response;
        response.headers.emplace_back("Content-Type", "text/html; charset=UTF-8");
        response.body = renderPage();
        return response;
    });
    router.add("GET", "/ws", [this](HttpRequest& request) {
        // Done before the upgrade, because browsers do not apply the same-origin rule to web
        // sockets and a page of another site can try to connect.
        checkWebSocketOrigin(request);
        return acceptWebSocket(request, [this](WebSocket& socket) { processWS(socket); });
    });
    router.add("GET", "/ws/", [](HttpRequest&) {
        HttpResponse response;
        response.status = 302;
        response.headers.emplace_back("Location", "/ws");
        return response;
    });
}

void WebFrontend::processWS(WebSocket& connection)
{
    // Kept per thread, so the connections a thread serves share it.
    static thread_local PageFailureLine refused("Failed to parse WS command", "WS commands could not be parsed");
    try {
        while (std::optional<WebSocketMessage> message = connection.read()) {
            WSRequest request;
            try {
                request = readWSRequest(*message);
            } catch (const std::exception& e) {
                refused.log(e);
                // An unreadable message costs only itself, and the connection goes on.
                continue;
            }
            // Unlike an unreadable message, this ends the connection: {"command": "event",
            // "payload": 5} is read without error, but the exception here leaves the loop.
            if (!request.payloadIsString)
                throw std::runtime_error("The payload is not a string: " + request.payload);
            const std::string& name = request.payload;
            switch (request.command) {
            case WSCommand::subscribe:
                subscribeToComponent(name, connection);
                break;
            case WSCommand::unsubscribe:
                unsubscribeFromComponent(name, connection);
                break;
            case WSCommand::event:
                runEvent(name);
                break;
            }
        }
    } catch (const InterruptedException&) {
        // The subscriptions go first: with one still in place, a rendering could queue a new
        // update while endSends waits. Both steps come before the rethrow, as the socket may not
        // outlive this call.
        unsubscribeAll(connection);
        endSends(connection);
        throw;
    } catch (const std::exception& e) {
        static thread_local PageFailureLine failures("Web socket connection failed", "web socket connections failed");
        failures.log(e);
    }
    // Reached after a normal end of the loop and after a logged failure, with the same order as
    // above.
    unsubscribeAll(connection);
    endSends(connection);
}

void WebFrontend::queueUpdate(WebSocket& connection, const std::string& component, const std::string& update)
{
    Outbox& outbox = m_outboxes[&connection];
    auto queued = std::find_if(outbox.pending.begin(), outbox.pending.end(),
                               [&](const auto& entry) { return entry.first == component; });
    // At most one text per component waits. With device-list and library-list pending, a new
    // device-list replaces the older text and keeps the first place, so a slow connection skips
    // stale renderings and its queue stays bounded.
    if (queued != outbox.pending.end())
        queued->second = update;
    else
        outbox.pending.emplace_back(component, update);
    // The running task finds the new entry in its next round; a second task would write to the
    // same socket at the same time.
    if (outbox.sending)
        return;
    outbox.sending = true;
    // The task may end before runTask returns: its entry is marked first.
    Task sender = runTask([this, socket = &connection] { sendQueued(*socket); });
    // Looked up again, because the outbox may be gone by now. If the task has already ended,
    // "sending" is false and the finished task is not stored over the cleared one.
    if (auto found = m_outboxes.find(&connection); found != m_outboxes.end() && found->second.sending)
        found->second.sender = std::move(sender);
}

void WebFrontend::sendQueued(WebSocket& connection)
{
    // Runs on each way out of sendQueued. The outbox is marked idle before the signal is emitted,
    // since endSends tests "sending" when it wakes; texts left after a failed write are dropped.
    struct Ended {
        WebFrontend& frontend;
        WebSocket* socket;
        ~Ended()
        {
            if (auto found = frontend.m_outboxes.find(socket); found != frontend.m_outboxes.end()) {
                found->second.sending = false;
                found->second.sender = Task();
                found->second.pending.clear();
            }
            frontend.m_sendEnded.emit();
        }
    } ended{*this, &connection};
    for (;;) {
        // Looked up in each round, as the outbox can change or go while a write is under way.
        auto found = m_outboxes.find(&connection);
        if (found == m_outboxes.end() || found->second.pending.empty())
            return;
        // Taken out before the write, so that a rendering that arrives meanwhile is queued as a
        // new entry and not lost with the text being sent.
        const std::string update = std::move(found->second.pending.front().second);
        found->second.pending.erase(found->second.pending.begin());
        try {
            connection.write(update, false);
        } catch (const InterruptedException&) {
            return;
        } catch (const std::exception& e) {
            static thread_local PageFailureLine failures("Failed to send reactive update",
                                                         "reactive updates could not be sent");
            failures.log(e);
            return; // the connection is broken: its loop ends
        }
    }
}

// Returns only when no task uses the socket any more, which lets the caller give it up.
void WebFrontend::endSends(WebSocket& connection)
{
    auto found = m_outboxes.find(&connection);
    if (found == m_outboxes.end())
        return;
    found->second.pending.clear();
    if (found->second.sender)
        found->second.sender.interrupt();
    // The count is read before "sending" is tested, so an end between the test and the wait is not
    // missed. The signal serves all sockets, so a wake may belong to another one, and the loop
    // tests this outbox again.
    std::uint64_t seen = m_sendEnded.emitCount();
    while ((found = m_outboxes.find(&connection)) != m_outboxes.end() && found->second.sending)
        seen = m_sendEnded.waitFor(durationMax, seen, false);
    // A later socket can get the same address and must not find this entry.
    m_outboxes.erase(&connection);
}

void WebFrontend::runEvent(const std::string& name)
{
    // Answers with a question number are tried first; a name without a colon falls through to
    // m_events, and an unknown one is ignored.
    if (runQuestionAnswer(name))
        return;
    auto found = m_events.find(name);
    if (found != m_events.end())
        found->second();
}

bool WebFrontend::runQuestionAnswer(const std::string& event)
{
    // "accept-pairing-request:<question>" answers that question only.
    const auto colon = event.find(':');
    // False leaves the event to m_events. From here on the result is true, even for a malformed
    // event, which is dropped.
    if (colon == std::string::npos || !m_model.pairingUI)
        return false;
    // "accept-pairing-request:12" splits into the name and "12", and ends as answerQuestion(12,
    // true).
    const std::string name = event.substr(0, colon);
    const std::string number = event.substr(colon + 1);
    if ((name != "accept-pairing-request" && name != "decline-pairing-request") || number.empty() ||
        number.size() > 19 || !std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); }))
        return true; // not an event of the page
    // Cannot overflow: 19 digits give at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615.
    m_model.pairingUI->answerQuestion(std::stoull(number), name == "accept-pairing-request");
    return true;
}

void WebFrontend::subscribeToComponent(const std::string& name, WebSocket& connection)
{
    auto found = m_components.find(name);
    if (found == m_components.end())
        return;
    Component& component = *found->second;
    // A repeated subscription keeps the one there is.
    if (component.subscriptions.contains(&connection))
        return;
    WebSocket* socket = &connection;
    // Nothing is sent on subscribing; the first update comes with the next rendering.
    component.subscriptions[socket] =
        component.changeSignal.connect([this, socket, name = component.name](const std::string& update) {
            queueUpdate(*socket, name, update); // its loop does not end while a send to it is under way
        });
}

void WebFrontend::unsubscribeFromComponent(const std::string& name, WebSocket& connection)
{
    auto found = m_components.find(name);
    if (found == m_components.end())
        return;
    auto subscription = found->second->subscriptions.find(&connection);
    // Having no subscription is no error, which lets unsubscribeAll try each component in turn.
    if (subscription == found->second->subscriptions.end())
        return;
    subscription->second.disconnect();
    found->second->subscriptions.erase(subscription);
}

void WebFrontend::unsubscribeAll(WebSocket& connection)
{
    for (const auto& [name, component] : m_components)
        unsubscribeFromComponent(name, connection);
}

std::size_t WebFrontend::subscriberCount(const std::string& name) const
{
    auto found = m_components.find(name);
    return found == m_components.end() ? 0 : found->second->subscriptions.size();
}

void WebFrontend::shutdown()
{
    m_activitiesChangeConnection.disconnect();
    m_activitiesConnections.clear();
    m_requestConnection.disconnect();
    for (auto& [name, component] : m_components) {
        // The sources are cut off before the action is shut down, so that they do not nudge it
        // afterwards.
        component->connections.clear();
        if (component->renderAction)
            component->renderAction->shutdown();
    }
}

} // namespace quillo::web
