/*
 * Builds a set of library instances from a JSON file and writes a short chain of revisions for
 * each into its own storage under a temporary folder. The constructor reads the file first, then
 * makes the folder, and removes it again if a later step fails. The destructor lets go of the
 * storages before it deletes the folder. The list does not change after construction, so a pointer
 * from find stays valid as long as the fixture.
 */
#include "PeerFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/JsonNesting.h"
#include "librarybase/pairing/KeyHashText.h"

namespace quillo {
namespace {

constexpr int revisionCount = 3;
constexpr int itemCount = 4;

std::filesystem::path makeTemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillo-peer-fixture-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the path of the new folder
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Failed to create a temporary folder for the fixture");
    return pattern;
}

NodeID itemID(const NodeID& instance, int n)
{
    // Derives a repeatable id from the instance's own, so item n keeps its id in each revision. If
    // the last two bytes are 00 00, item 0 ends in 5A 01 and item 3 in 5A 04. The change to byte
    // 14 keeps them all apart from the instance id.
    ULID id = instance.id;
    id.data[15] = static_cast<std::uint8_t>(id.data[15] ^ (n + 1));
    id.data[14] = static_cast<std::uint8_t>(id.data[14] ^ 0x5A);
    return NodeID(id);
}

// A root that lists a few items, each with a caption; revision n edits one.
LibraryRevision fixtureRevision(const FixtureInstance& instance, int n, const std::vector<RevisionID>& parents)
{
    std::vector<SerializedNode> nodes;
    std::vector<NodeID> ids;
    for (int i = 0; i < itemCount; ++i) {
        SerializedNode node;
        node.type = Text("item");
        node.version_ = 1;
        node.id = itemID(instance.instance, i);
        // Each revision is built afresh, so an edit does not carry over. In revision 1, item 1
        // reads "<name> edit 1"; in revision 2, item 2 is the edited one and item 1 is back to
        // "item 1".
        const std::string caption = i == n % itemCount ? fmt::format("{} edit {}", instance.name, n) : fmt::format("item {}", i);
        node.fields = SharedArray<SerializedNodeField>{{Text("caption"), SerializedValue(caption)}};
        nodes.push_back(std::move(node));
        ids.push_back(itemID(instance.instance, i));
    }
    SerializedNode root;
    root.type = Text("root");
    root.version_ = 1;
    // The root carries the library's id, not the instance's, so instances of one library have the
    // same root id.
    root.id = instance.library;
    root.fields = SharedArray<SerializedNodeField>{{Text("items"), SerializedValue(ids)}};
    nodes.push_back(std::move(root));

    LibraryRevision revision;
    revision.info.parents = SharedArray<RevisionID>(parents);
    revision.info.headers = SharedArray<RevisionHeader>{{Text("Seq"), Text(std::to_string(n))}};
    revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
    // Comes after the parents, headers and nodes are in place; the constructor then uses info.hash
    // as the next revision's parent.
    revision.finalize(instance.library);
    return revision;
}

nlohmann::json readFixture(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read the fixture file " + file.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        // The nesting is checked before the parser sees the text. The two catches below are both
        // needed, since the JSON library's exceptions do not derive from std::runtime_error.
        checkJsonTextNesting(text);
        return nlohmann::json::parse(text);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("The fixture file " + file.string() + " is refused: " + error.what());
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error("The fixture file " + file.string() + " is not valid JSON: " + error.what());
    }
}

} // namespace

bool FixtureInstance::hasMember(const HostID& host) const
{
    return std::find(members.begin(), members.end(), host) != members.end();
}

PeerFixture::PeerFixture(const std::filesystem::path& file)
{
    const nlohmann::json fixture = readFixture(file);
    m_folder = makeTemporaryFolder();
    // The destructor does not run when a constructor throws, so both handlers below remove the
    // folder themselves.
    try {
        for (const nlohmann::json& entry : fixture.at("instances")) {
            FixtureInstance instance;
            instance.instance = NodeID::fromString(entry.at("instance").get<std::string>());
            instance.library = NodeID::fromString(entry.at("library").get<std::string>());
            instance.name = entry.at("name").get<std::string>();
            // Only "members" may be left out, which gives an instance without members; the other
            // keys are read with at() and throw when absent.
            for (const nlohmann::json& member : entry.value("members", nlohmann::json::array()))
                instance.members.push_back(keyHashFromString(member.get<std::string>()));
            instance.revisions = openRevStorage(m_folder / instance.instance.toString());
            std::vector<RevisionID> parents;
            for (int n = 0; n < revisionCount; ++n) {
                const LibraryRevision revision = fixtureRevision(instance, n, parents);
                instance.revisions->storeNewHeadRevision(revision, false);
                // Makes a straight line: revision 0 has no parent, 1 follows 0 and 2 follows 1.
                parents = {revision.info.hash};
            }
            m_instances.push_back(std::move(instance));
        }
    } catch (const nlohmann::json::exception& error) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        throw std::runtime_error("The fixture file " + file.string() + " is not valid: " + error.what());
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        throw;
    }
}

PeerFixture::~PeerFixture()
{
    // Destroys the storages first, so that none is still open on the files being removed.
    m_instances.clear();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

FixtureInstance* PeerFixture::find(const NodeID& instance)
{
    for (FixtureInstance& entry : m_instances)
        if (entry.instance == instance)
            return &entry;
    return nullptr;
}

} // namespace quillo
