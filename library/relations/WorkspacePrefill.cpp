/*
 * Decides for one file at a time whether it belongs in the root's hidden items. Files inside
 * package folders are hidden; of a RAW+JPEG pair the side that is not preferred is hidden, and the
 * rest are shown. The preferred class is read from the root once, at construction, so a later
 * change of the mode takes a new pass.
 */
#include "library/relations/WorkspacePrefill.h"

#include <filesystem>

#include "core/Assert.h"
#include "core/log/Log.h"
#include "filesystem/volume/DisplayPath.h"

namespace quillo::detail {

namespace {

constexpr LogChannel logger("bramo.library.relations");

ImageFileClass preferredClass(WorkspacePrefillMode mode)
{
    switch (mode) {
    case WorkspacePrefillMode::preferRAW:
        return ImageFileClass::raw;
    case WorkspacePrefillMode::unspecified:
    case WorkspacePrefillMode::preferJPEG:
        return ImageFileClass::jpeg;
    }
    QUILLO_ASSERT(false, "Unknown workspace prefill mode.");
    return ImageFileClass::jpeg;
}

ImageFileClass classOf(FileNode file)
{
    const auto path = file.path();
    const std::string_view text = path.view();
    const auto slash = text.rfind('/');
    return getImageFileClass(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

} // namespace

PrefillPass::PrefillPass(Node<RootNodeData> root) : m_root(root), m_preferred(preferredClass(root.journalPrefillMode()))
{
}

bool PrefillPass::insidePackage(FileNode file)
{
    URLNode url;
    try {
        url = file.tryGetURL();
        if (!url)
            return false;
        std::filesystem::path folder = url.parent().toNativePath();
        // Each ancestor is tested, and one found to be a package is remembered, so further files
        // below it need no new directory check.
        for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
            if (m_packageFolders.contains(at.string()) || isPackageDirectory(at)) {
                m_packageFolders.insert(at.string());
                return true;
            }
            // The parent of a root path is the root itself, so without this stop the loop would
            // never end.
            if (at == at.parent_path())
                break;
        }
    } catch (const std::exception& error) {
        // A failure counts as not inside a package, so the file goes on to the class rules.
        logger.failure(LogLevel::error, "Failed to get path for file node", error);
    }
    return false;
}

void PrefillPass::apply(FileNode file)
{
    if (insidePackage(file)) {
        hide(file);
        return;
    }
    const ImageFileClass kind = classOf(file);
    if (kind != ImageFileClass::raw && kind != ImageFileClass::jpeg) {
        show(file);
        return;
    }
    if (kind == m_preferred) {
        show(file);
        return;
    }
    // With RAW preferred, a JPEG is hidden if its partner is a RAW, while a JPEG without a partner
    // stays visible.
    bool partnerPreferred = false;
    iterateRelatedFiles(
        file, FileRelation::materialization,
        [&](FileNode partner) {
            if (classOf(partner) == m_preferred)
                partnerPreferred = true;
        },
        false);
    if (partnerPreferred)
        hide(file);
    else
        show(file);
}

void PrefillPass::show(FileNode file)
{
    // The set is changed only when the file's state differs, so applying the pass again writes
    // nothing; without a hidden items node both methods do nothing.
    const auto hidden = m_root.hiddenItems();
    if (hidden && hidden.items().get().contains(file))
        hidden.items().remove(file);
}

void PrefillPass::hide(FileNode file)
{
    const auto hidden = m_root.hiddenItems();
    if (hidden && !hidden.items().get().contains(file))
        hidden.items().add(file);
}

} // namespace quillo::detail
