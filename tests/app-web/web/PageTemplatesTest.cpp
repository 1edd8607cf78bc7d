/*
 * Compares the HTML that the page templates write with golden files, and short fragments with
 * strings spelled out in the tests. Small builder functions fill the models the templates take,
 * and fullContent() gathers them into one page. The fragment writers need an HtmlWriter, which
 * compact() supplies, while renderPage() returns its text directly. One string full of markup
 * characters serves as library name, activity message and peer name, so changing it affects both
 * the escaping test and the golden comparisons.
 */
#include <gtest/gtest.h>

#include "app-web/web/HtmlWriter.h"
#include "app-web/web/PageTemplates.h"
#include "tests/librarybase/support/GoldenFile.h"

namespace quillo::web {
namespace {

using test::expectGolden;

// Holds the characters that escaping has to change: the ampersand, both angle brackets, both kinds
// of quote, a newline and a carriage return.
const std::string tricky = "Tom & Jerry <b>\"quoted\" 'single'\nnext\rline";

// The folder comes from a macro, so the build must define it as a string for this file to compile.
std::string golden(const std::string& name) { return std::string(QUILLO_APPWEB_GOLDEN_DIR) + "/" + name; }

std::shared_ptr<LibraryInfo> library(std::string name, registry::PayloadState state, std::int64_t images,
                                     std::int64_t size)
{
    auto info = std::make_shared<LibraryInfo>();
    info->name = std::move(name);
    info->state = state;
    info->numberOfImages = images;
    info->size = size;
    return info;
}

registry::SyncDeviceInfo device(std::string name, registry::SyncDeviceState state)
{
    registry::SyncDeviceInfo info;
    info.name = std::move(name);
    info.state = state;
    return info;
}

// Name, code and library name are the same for every state, so the fragments made from it differ
// through the state alone. The key, question number and waiting count keep their defaults;
// FragmentDetails sets them itself.
RequestInfo request(PairingState state)
{
    RequestInfo info;
    info.state = state;
    info.peer.name = tricky;
    info.code = "12<34>";
    info.libraryName = "Holiday & \"Friends\"";
    return info;
}

PageContent fullContent()
{
    PageContent content;
    // A library with markup in its name and non-zero figures stands beside one whose image count
    // and size are both 0.
    content.libraries = {library(tricky, registry::PayloadState::open, 1234, 5 * 1024 * 1024),
                         library("Empty", registry::PayloadState::suspended, 0, 0)};
    content.devices = {device("Laptop <home>", registry::SyncDeviceState::available),
                       device("Phone", registry::SyncDeviceState::connected)};
    content.request = request(PairingState::pairingRequested);
    // The three activities cover numbers without a third text, numbers with one, and neither. The
    // literal in the second is split before "A&B" because a hex escape takes in all hex digits
    // after it and would swallow the A.
    content.activities = {{"Loading libraries", tricky, "", 3, 10},
                          {"Cloning library \xe2\x80\x9c" "A&B\xe2\x80\x9d", "Fetching revisions", "2 of 7 files", 2, 7},
                          {"Idle", "", "", 0, 0}};
    return content;
}

// The writer is used at once and then emptied by take(), so lambdas passed in may safely capture
// locals by reference.
template <class Write>
std::string compact(Write write)
{
    HtmlWriter out;
    write(out);
    return out.take();
}

TEST(HtmlEscaping, TextAndAttributes)
{
    std::string text;
    // In text both quotes stay as they are, while line breaks become numeric references; the two
    // UTF-8 bytes at the end must pass through unchanged.
    appendEscapedText(text, tricky + " \xc3\xa9");
    EXPECT_EQ(text, "Tom &amp; Jerry &lt;b&gt;\"quoted\" 'single'&#10;next&#13;line \xc3\xa9");
    std::string attribute;
    // In an attribute the quotes are escaped too, so the value can't end early whichever quote
    // encloses it.
    appendEscapedAttribute(attribute, tricky);
    EXPECT_EQ(attribute, "Tom &amp; Jerry &lt;b&gt;&quot;quoted&quot; &#39;single&#39;&#10;next&#13;line");
}

TEST(PageTemplates, PageMatchesGolden)
{
    expectGolden(golden("page.html"), renderPage(fullContent(), "./"));
    // Default content covers the page with no libraries, devices, activities or request.
    expectGolden(golden("page-empty.html"), renderPage(PageContent{}, "./"));
}

TEST(PageTemplates, FragmentsMatchGolden)
{
    const PageContent content = fullContent();
    expectGolden(golden("library-list.html"), compact([&](HtmlWriter& out) { writeLibraryList(out, content.libraries); }));
    expectGolden(golden("device-list.html"), compact([&](HtmlWriter& out) { writeDeviceList(out, content.devices); }));
    expectGolden(golden("activity-list.html"),
                 compact([&](HtmlWriter& out) { writeActivityList(out, content.activities); }));
    // The lambda copies state by name because C++17 doesn't let a lambda capture a structured
    // binding directly.
    for (auto [state, name] : {std::pair{PairingState::pairingRequested, "pairing-requested.html"},
                               std::pair{PairingState::pairingCodeProvided, "pairing-code.html"},
                               std::pair{PairingState::copyInvitationProvided, "pairing-invitation.html"}})
        expectGolden(golden(name),
                     compact([&, state = state](HtmlWriter& out) { writePairingRequest(out, request(state)); }));
}

TEST(PageTemplates, FragmentDetails)
{
    // Two devices are exactly two rows with nothing between the elements.
    EXPECT_EQ(compact([](HtmlWriter& out) {
                  writeDeviceList(out, {device("A", registry::SyncDeviceState::available),
                                        device("B", registry::SyncDeviceState::paired)});
              }),
              "<tr><td>A</td><td>available</td></tr><tr><td>B</td><td>paired</td></tr>");
    // A default request asks nothing, so it must leave no markup at all.
    EXPECT_EQ(compact([](HtmlWriter& out) { writePairingRequest(out, RequestInfo{}); }), "");
    // With an empty third text and 0 of 0, the amount element is left out; the next case, 3 and
    // 10, brings it back as "3 of 10".
    EXPECT_EQ(compact([](HtmlWriter& out) { writeActivityList(out, {{"T", "M", "", 0, 0}}); }),
              "<div class=\"activity\"><div class=\"message\"><i class=\"title\">T</i>: M</div></div>");
    EXPECT_EQ(compact([](HtmlWriter& out) { writeActivityList(out, {{"T", "M", "", 3, 10}}); }),
              "<div class=\"activity\"><div class=\"message\"><i class=\"title\">T</i>: M</div>"
              "<div class=\"amount\">3 of 10</div></div>");
    // A question shows the asking device's key beside its name, names itself on its buttons, and tells what waits.
    RequestInfo asked = request(PairingState::pairingRequested);
    asked.peer.name = "Desk";
    asked.keyHash = "ABCD-EFGH";
    asked.question = 17;
    asked.waiting = 2;
    EXPECT_EQ(compact([&](HtmlWriter& out) { writePairingRequest(out, asked); }),
              "<div class=\"icon ico-computer\"></div><p>The device Desk (key <span class=\"key-hash\">ABCD-EFGH</span>)"
              " is requesting to be added to the list of known devices. If you accept the request, you will be "
              "presented with a pairing code that needs to be entered on the requesting device.</p>"
              "<div class=\"buttons\"><button class=\"event-accept-pairing-request\" data-question=\"17\">Accept</button>"
              "<button class=\"event-decline-pairing-request\" data-question=\"17\">Decline</button></div>"
              "<p class=\"waiting\">2 more questions wait</p>");
    // The name, key and question number carry over from above; with one question waiting, the
    // wording must change from "questions wait" to "question waits".
    asked.state = PairingState::copyInvitationProvided;
    asked.waiting = 1;
    const std::string invitation = compact([&](HtmlWriter& out) { writePairingRequest(out, asked); });
    EXPECT_NE(invitation.find("<p>Desk (key <span class=\"key-hash\">ABCD-EFGH</span>) is inviting"), std::string::npos)
        << invitation;
    EXPECT_NE(invitation.find("<p class=\"waiting\">1 more question waits</p>"), std::string::npos) << invitation;
    const std::string page = renderPage(PageContent{}, "./");
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"./styles/default.css\"/>"), std::string::npos);
    // Without a request the component's element is still there, holding just a line break and
    // indentation.
    EXPECT_NE(page.find("<div class=\"component-pairing-request\">\n\t\t\t\t</div>"), std::string::npos);
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the page begins with the doctype.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
}

} // namespace
} // namespace quillo::web
