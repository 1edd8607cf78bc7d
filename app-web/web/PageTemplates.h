#pragma once
// The markup of the page and of its four live components. Each component is
// rendered from the same data in the page (indented) and on its own
// (compact) for the live updates.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "app-web/server/LibraryInfo.h"
#include "app-web/web/HtmlWriter.h"
#include "app-web/web/PairingRequest.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo {
class Activity;
}

namespace quillo::web {

// A running activity as the page shows it.
struct ActivityView {
    std::string title;
    std::string message;
    std::string amountText;
    std::int64_t amountDone = 0;
    std::int64_t totalAmount = 0;
};

ActivityView activityView(const Activity& activity);

// Everything the page shows.
struct PageContent {
    std::vector<std::shared_ptr<LibraryInfo>> libraries;
    std::vector<registry::SyncDeviceInfo> devices;
    RequestInfo request;
    std::vector<ActivityView> activities;
};

inline constexpr const char* pageTitle = "Quillo Server";

void writeLibraryList(HtmlWriter& out, const std::vector<std::shared_ptr<LibraryInfo>>& libraries);
void writeDeviceList(HtmlWriter& out, const std::vector<registry::SyncDeviceInfo>& devices);
void writePairingRequest(HtmlWriter& out, const RequestInfo& request);
void writeActivityList(HtmlWriter& out, const std::vector<ActivityView>& activities);

// The whole page; "rootPrefix" leads from the page's path to the site root ("./" at "/").
std::string renderPage(const PageContent& content, std::string_view rootPrefix);

std::string_view deviceStateName(registry::SyncDeviceState state);

} // namespace quillo::web
