/*
 * Turns the progress records of a scan and of an organise run into texts and numbers for display.
 * Each function reads one record and keeps nothing between calls. For an organise run the step
 * picks both the message and the start on the bar, and the amounts within the step move it on from
 * there.
 */
#include "librarystorage/registry/PayloadProgress.h"

#include <fmt/format.h>

#include "filesystem/volume/DisplayPath.h"
#include "librarystorage/registry/ActivityTexts.h"

namespace quillo::registry {

std::string getScanProgressText(const ChangeDetector::ScanProgress& progress)
{
    if (progress.currentFolder)
        return getDisplayPath(progress.currentFolder, DisplayPathMode::locationIcon);
    if (progress.currentNode.type() == nodeTypeIndex<EventNodeData>)
        return std::string(Node<EventNodeData>(progress.currentNode).caption().view());
    if (progress.currentNode.type() == nodeTypeIndex<ShoeBoxFolderNodeData>)
        return libraryText<"Photo Stream">();
    return {};
}

OrganizeProgressView organizeProgressView(const BramoLibraryStorageFolder::OrganizeProgress& progress)
{
    using Step = BramoLibraryStorageFolder::OrganizeStep;
    OrganizeProgressView view;
    switch (progress.step) {
    case Step::shoebox: view.message = libraryText<"Organizing individual photos">(); break;
    case Step::events: view.message = libraryText<"Organizing events">(); break;
    case Step::eventFiles: view.message = libraryText<"Organizing photos in events">(); break;
    case Step::storeLibrary: view.message = libraryText<"Storing library catalog">(); break;
    case Step::storeEvents: view.message = libraryText<"Storing event catalogs">(); break;
    case Step::storeShoeBoxFolders: view.message = libraryText<"Storing individual photo folder catalogs">(); break;
    }
    // The step's enum value is its offset: with value 2 and 5 of 20 done, the bar stands at 2000 +
    // 250 = 2250 of 6000.
    view.amountDone = static_cast<std::int64_t>(progress.step) * 1000;
    if (progress.amountTotal > 0) {
        // Multiplied before dividing, as 5 / 20 in whole numbers would be 0.
        view.amountDone += static_cast<std::int64_t>(progress.amountDone * 1000 / progress.amountTotal);
        view.amountText = Translation::translateInterpolated<"$(done) of $(total)", "bramo.library.locallibrary">(
            {{"done", progress.amountDone}, {"total", progress.amountTotal}});
    } else {
        // Without a total the bar rests at the step's start, and the text is one space, not empty.
        view.amountText.assign(1, ' ');
    }
    view.totalAmount = 6000;
    return view;
}

} // namespace quillo::registry
