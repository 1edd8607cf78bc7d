#pragma once
// A library whose root is a real folder, its event folders holding files
// the test writes (JPEGs saved by our encoder, XMP sidecars as text), and a
// disk-backed image cache that reads them. Build it inside a loop task.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/image/PixelCodec.h"
#include "cache/imagecache/ImageCache.h"
#include "imageio/ImageSaver.h"
#include "library/keywords/KeywordTree.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "tests/support/TempDir.h"

namespace quillo::test {

// An XMP packet whose one description carries the attributes and elements
// given (namespaces dc, xmp, xmpMM, stRef, lr, exif, tiff and "foreign" declared).
inline std::string xmpPacket(std::string_view attributes, std::string_view elements = {})
{
    std::string text =
        R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">)"
        R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="")"
        R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
        R"( xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:stRef="http://ns.adobe.com/xap/1.0/sType/ResourceRef#")"
        R"( xmlns:lr="http://ns.adobe.com/lightroom/1.0/" xmlns:exif="http://ns.adobe.com/exif/1.0/")"
        R"( xmlns:tiff="http://ns.adobe.com/tiff/1.0/" xmlns:foreign="http://example.com/foreign/1.0/" )";
    text += attributes;
    text += ">";
    text += elements;
    text += R"(</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";
    return text;
}

// A "dc:subject" bag element.
inline std::string subjectBag(const std::vector<std::string>& keywords)
{
    std::string text = "<dc:subject><rdf:Bag>";
    for (const auto& keyword : keywords)
        text += "<rdf:li>" + keyword + "</rdf:li>";
    return text + "</rdf:Bag></dc:subject>";
}

// A small JPEG with the XMP packet embedded (none when empty).
inline void writeJPEG(const std::filesystem::path& path, const std::string& packet = {}, int width = 32,
                      int height = 24)
{
    auto buffer = CountedRef<ImageBuffer>::create(width, height, PixelFormat::rgb24u);
    std::vector<RGBColor> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            row[std::size_t(x)] = RGBColor(float(x) / float(width), float(y) / float(height), 0.5f, 1.0f);
        encode(PixelFormat::rgb24u, buffer->getScanline(y), row);
    }
    MetadataMap metadata;
    if (!packet.empty())
        metadata[metadata_fields::xmlPacket] = std::vector<std::uint8_t>(packet.begin(), packet.end());
    std::filesystem::create_directories(path.parent_path());
    if (!saveImageFile(CountedRef<const ImageBuffer>(buffer), path, "jpg", {}, metadata))
        throw std::runtime_error("cannot write test JPEG " + path.string());
}

// The full paths of the keywords whose items hold the file.
inline std::set<std::string> keywordPathsOf(Library& library, Node<FileNodeData> file)
{
    std::set<std::string> found;
    KeywordMap map;
    collectKeywordMap(library, map);
    for (const auto& [path, keyword] : map)
        if (keyword.items().get().contains(file))
            found.insert(path);
    return found;
}

class CachedLibraryFolder {
public:
    CachedLibraryFolder() : cache(temp.path() / "cache", {}, 1)
    {
        RootNodeData data;
        data.loadURL = urlNode(libraryPath());
        data.shoeBox = library.create(ShoeBoxNodeData{});
        data.hiddenItems = library.create(CollectionNodeData{});
        library.initializeRootNode(std::move(data));
        root = library.rootNode();
    }

    ~CachedLibraryFolder()
    {
        if (detector.initialized())
            detector.shutdown();
        cache.shutdown();
    }

    std::filesystem::path libraryPath() const { return temp.path() / "lib"; }

    // An event at the local path holding nodes for the named files, which
    // must lie in its folder already.
    Node<EventNodeData> addEvent(const std::string& localPath, const std::vector<std::string>& names)
    {
        EventNodeData data;
        data.localPath = NodePath(localPath);
        for (const auto& name : names) {
            FileNodeData file;
            file.path = NodePath(name);
            byName[name] = library.create(std::move(file));
            data.files.add(byName[name]);
        }
        const auto event = library.create(std::move(data));
        root.events().add(event);
        return event;
    }

    std::filesystem::path pathOf(const std::string& localPath, const std::string& name) const
    {
        return libraryPath() / localPath / name;
    }

    Node<FileNodeData> file(const std::string& name) const { return byName.at(name); }

    std::string nameOf(Node<FileNodeData> node) const
    {
        for (const auto& [name, f] : byName)
            if (f == node)
                return name;
        return node ? "?" : "null";
    }

    TempDir temp;
    Library library;
    Node<RootNodeData> root;
    ImageCache cache;
    DuplicateDetector detector;
    std::map<std::string, Node<FileNodeData>> byName;
};

} // namespace quillo::test
