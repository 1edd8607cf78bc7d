/*
 * Builds the summary of a root, event or shoe-box-folder node and writes it ahead of that node's
 * graph. The public overloads go through writeCatalog, which completes the summary, writes it, and
 * then lets serializeNodeGraph push records into a sink that turns each one into SDLang text in
 * the same output. summaryOf fills the fields common to the three kinds; the catalogSummary
 * overloads add the root's name or the event's caption.
 */
#include "librarybase/serialize/sdlang/CatalogWriter.h"

#include <stdexcept>

#include "filesystem/url/URLNode.h"
#include "filesystem/volume/VolumeURL.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/serialize/sdlang/SDLangWriter.h"
#include "librarybase/store/Library.h"

namespace quillo {

namespace {

// Writes each record as it arrives; the walk itself gives other tasks their turn.
class SDLangCatalogSink final : public CatalogNodeSink {
public:
    explicit SDLangCatalogSink(OutputSink& output) : m_output(output) {}
    void put(SerializedNode record) override { serializeNodeToSDLang(m_output, record); }

private:
    // Borrowed: the output must outlive the sink, which does not flush it.
    OutputSink& m_output;
};

// Throws at an empty URL, so no summary is built with a blank libraryURL.
URLNode rootURL(Node<RootNodeData> root)
{
    URLNode url = root.loadURL();
    if (!url)
        throw std::runtime_error("Attempt to getURL of root node with no URL.");
    return url;
}

std::string volumeText(URLNode url) { return toVolumeURL(url).toString(); }

template <class T>
CatalogSummary summaryOf(Node<T> top, URLNode url)
{
    const Node<RootNodeData> root = Library::forNode(top.runtimeID()).rootNode();
    CatalogSummary summary;
    summary.type = std::string(NodeTypeTraits<T>::kind);
    summary.id = id(top);
    summary.library = id(root);
    summary.libraryCaption = root.name().str();
    summary.libraryURL = volumeText(rootURL(root));
    summary.url = volumeText(url);
    return summary;
}

template <class T>
void writeCatalog(OutputSink& output, Node<T> top)
{
    // The overload follows from top's node type. Building the summary first keeps a failure here
    // from leaving a partial file.
    const CatalogSummary summary = catalogSummary(top);
    serializeSummaryToSDLang(output, summary);
    SDLangCatalogSink sink(output);
    serializeNodeGraph(sink, top);
}

} // namespace

CatalogSummary catalogSummary(Node<RootNodeData> root)
{
    CatalogSummary summary = summaryOf(root, rootURL(root));
    summary.name = root.name().str();
    return summary;
}

CatalogSummary catalogSummary(Node<EventNodeData> event)
{
    CatalogSummary summary = summaryOf(event, urlNode(getURL(event)));
    summary.caption = event.caption().str();
    return summary;
}

CatalogSummary catalogSummary(Node<ShoeBoxFolderNodeData> folder)
{
    // Neither name nor caption is set, so both optionals stay empty.
    return summaryOf(folder, urlNode(getURL(folder)));
}

void serializeNodeGraphToSDLang(OutputSink& output, Node<RootNodeData> root) { writeCatalog(output, root); }

void serializeNodeGraphToSDLang(OutputSink& output, Node<EventNodeData> event) { writeCatalog(output, event); }

void serializeNodeGraphToSDLang(OutputSink& output, Node<ShoeBoxFolderNodeData> folder)
{
    writeCatalog(output, folder);
}

} // namespace quillo
