/*
 * Renders the control page and its parts as HTML from plain data. renderPage lays out the frame
 * and calls one write function for each changing part: the pairing request, activities, libraries
 * and devices. Those functions write only the content of their container, so they can also be used
 * with a writer of their own. All of them share the writer passed in, and each closes what it
 * opened. Names, messages and codes go through the escaping calls; only the doctype is written
 * raw.
 */
#include "app-web/web/PageTemplates.h"

#include <algorithm>

#include "base/text/ByteSize.h"
#include "core/activity/Activity.h"

namespace quillo::web {

namespace {

constexpr const char* pairingRequestText =
    " is requesting to be added to the list of known devices. If you accept the request, you will be presented with "
    "a pairing code that needs to be entered on the requesting device.";
constexpr const char* pairingCodeText =
    " is requesting to establish a secure connection. To continue, enter the following code on the device: ";
constexpr const char* invitationText = " is inviting you to clone the library ";

// The buttons name their question, so that an answer meant for it cannot reach the next one.
void writeButton(HtmlWriter& out, const RequestInfo& request, const char* classes, const char* text)
{
    // Question 0 means there is no number to name, so the button goes out without data-question.
    if (request.question == 0) {
        out.element("button", {{"class", classes}}, text);
        return;
    }
    // The attribute list holds views only, so the digits need a string that lives until element()
    // returns.
    const std::string question = std::to_string(request.question);
    out.element("button", {{"class", classes}, {"data-question", question}}, text);
}

void writeButtons(HtmlWriter& out, const RequestInfo& request, const char* acceptText)
{
    out.openInline("div", {{"class", "buttons"}});
    // A null acceptText leaves Decline as the only button.
    if (acceptText)
        writeButton(out, request, "event-accept-pairing-request", acceptText);
    writeButton(out, request, "event-decline-pairing-request", "Decline");
    out.close();
    // The count stands below the buttons and is left out at 0; 1 gives "1 more question waits", 2
    // gives "2 more questions wait".
    if (request.waiting != 0)
        out.element("p", {{"class", "waiting"}},
                    std::to_string(request.waiting) +
                        (request.waiting == 1 ? " more question waits" : " more questions wait"));
}

// The device's name as it chose it, and beside it the key that proves it.
void writeDevice(HtmlWriter& out, const RequestInfo& request)
{
    // Expects an open inline element around it; otherwise the span of the key would start a line
    // of its own in indented layout.
    out.text(request.peer.name);
    if (request.keyHash.empty())
        return;
    out.text(" (key ");
    out.element("span", {{"class", "key-hash"}}, request.keyHash);
    out.text(")");
}

void writeIcon(HtmlWriter& out, const char* classes) { out.element("div", {{"class", classes}}, ""); }

// Inserts no slash: the prefix must be empty or bring its own, as "../" with "favicon.png" gives
// "../favicon.png".
std::string prefixed(std::string_view prefix, std::string_view path)
{
    std::string result(prefix);
    result += path;
    return result;
}

} // namespace

ActivityView activityView(const Activity& activity)
{
    // The values are positional: title, message, amount text, amount done, total amount.
    return {activity.title(), activity.message(), activity.amountText(), activity.amountDone(),
            activity.totalAmount()};
}

void writeLibraryList(HtmlWriter& out, const std::vector<std::shared_ptr<LibraryInfo>>& libraries)
{
    for (const auto& library : libraries) {
        // An inline row keeps its cells together on one line of the indented page.
        out.openInline("tr");
        out.element("td", {}, library->name);
        out.element("td", {}, registry::payloadStateName(library->state));
        out.element("td", {}, std::to_string(library->numberOfImages));
        // A negative size is shown as 0; cast directly, -1 would become 18446744073709551615
        // bytes.
        out.element("td", {}, bytesString(static_cast<std::uint64_t>(std::max<std::int64_t>(library->size, 0))));
        out.close();
    }
}

void writeDeviceList(HtmlWriter& out, const std::vector<registry::SyncDeviceInfo>& devices)
{
    for (const auto& device : devices) {
        out.openInline("tr");
        out.element("td", {}, device.name);
        out.element("td", {}, registry::syncDeviceStateName(device.state));
        out.close();
    }
}

void writePairingRequest(HtmlWriter& out, const RequestInfo& request)
{
    // Each state writes its own text and buttons. There is no default, so a value not listed here
    // writes nothing.
    switch (request.state) {
    case PairingState::waitingForRequest:
        // Nothing is asked, so the container stays empty.
        return;
    case PairingState::pairingRequested:
        // The begun line holds the icon and the paragraph side by side; the buttons come after
        // endLine and so get a line of their own.
        out.beginLine();
        writeIcon(out, "icon ico-computer");
        out.openInline("p");
        out.text("The device ");
        writeDevice(out, request);
        out.text(pairingRequestText);
        out.close();
        out.endLine();
        writeButtons(out, request, "Accept");
        return;
    case PairingState::pairingCodeProvided:
        out.beginLine();
        writeIcon(out, "icon ico-pairing");
        out.openInline("p");
        out.text("The device ");
        writeDevice(out, request);
        out.text(pairingCodeText);
        out.text(request.code);
        out.close();
        out.endLine();
        // The code is entered on the other device, so there is nothing to accept here and only
        // Decline is offered.
        writeButtons(out, request, nullptr);
        return;
    case PairingState::copyInvitationProvided:
        out.beginLine();
        writeIcon(out, "icon ico-computer");
        out.openInline("p");
        // This sentence begins with the device's name, without the "The device " of the other two
        // states.
        writeDevice(out, request);
        out.text(invitationText);
        out.text(request.libraryName);
        out.close();
        out.endLine();
        writeButtons(out, request, "Accept Invitation");
        return;
    }
}

void writeActivityList(HtmlWriter& out, const std::vector<ActivityView>& activities)
{
    for (const auto& activity : activities) {
        out.open("div", {{"class", "activity"}});
        out.openInline("div", {{"class", "message"}});
        out.element("i", {{"class", "title"}}, activity.title);
        out.text(": ");
        out.text(activity.message);
        out.close();
        // A total of 0 leaves out the amount altogether, even when an amount text is set.
        if (activity.totalAmount != 0) {
            out.openInline("div", {{"class", "amount"}});
            // A ready amount text takes precedence over the numbers; without one, 3 done of 10 is
            // written as "3 of 10".
            if (!activity.amountText.empty()) {
                out.text(activity.amountText);
            } else {
                out.text(std::to_string(activity.amountDone));
                out.text(" of ");
                out.text(std::to_string(activity.totalAmount));
            }
            out.close();
        }
        out.close();
    }
}

std::string renderPage(const PageContent& content, std::string_view rootPrefix)
{
    HtmlWriter out(HtmlWriter::Layout::indented);
    // Written raw because text() would escape the angle brackets.
    out.rawLine("<!DOCTYPE html>");
    out.open("html");
    out.open("head");
    out.element("title", {}, pageTitle);
    // These strings must outlive the calls below, since the attributes only refer to them.
    const std::string icon = prefixed(rootPrefix, "favicon.png");
    const std::string styles = prefixed(rootPrefix, "styles/default.css");
    const std::string script = prefixed(rootPrefix, "scripts/reactive.js");
    out.voidElement("link", {{"rel", "shortcut icon"}, {"type", "image/png"}, {"href", icon}});
    out.voidElement("link", {{"rel", "stylesheet"}, {"href", styles}});
    // Written with an end tag, because HTML does not take "/>" as the end of a script element and
    // would read the rest of the page as script.
    out.element("script", {{"src", script}}, "");
    out.close();
    out.open("body");
    out.open("div", {{"class", "container"}});
    out.open("div", {{"class", "banner"}});
    // This container and the other "component-" ones hold exactly the output of one write
    // function.
    out.open("div", {{"class", "component-pairing-request"}});
    writePairingRequest(out, content.request);
    out.close();
    out.open("div", {{"class", "activities component-activity-list"}});
    writeActivityList(out, content.activities);
    out.close();
    // Ends the banner. close() takes no tag name, so the number of calls has to match the open()
    // calls when the layout is changed.
    out.close();
    out.element("h1", {}, pageTitle);

    out.open("table", {{"class", "libraries"}});
    out.open("tr");
    // Puts the headings side by side on one line; as plain children of a block row each would get
    // its own.
    out.beginLine();
    for (const char* heading : {"Libraries", "Last Sync", "No Images", "Size"})
        out.element("th", {}, heading);
    out.endLine();
    out.open("tbody", {{"class", "component-library-list"}});
    writeLibraryList(out, content.libraries);
    out.close();
    out.close();
    out.close();

    out.open("table", {{"class", "devices"}});
    out.open("tr");
    out.beginLine();
    out.element("th", {}, "Devices");
    out.element("th", {}, "State");
    out.endLine();
    out.open("tbody", {{"class", "component-device-list"}});
    writeDeviceList(out, content.devices);
    out.close();
    out.close();
    out.close();

    // Ends the container, the body and the document, in that order.
    out.close();
    out.close();
    out.close();
    // Moves the text out of the writer, which is not used again.
    return out.take();
}

} // namespace quillo::web
