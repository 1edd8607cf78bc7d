#pragma once
// The caption shown for a node: its own caption field, except for the
// fifteen built-in nodes, whose shown captions are translated texts in the
// user's language (context "bramo-standardnode", keyed by the member name
// of StandardNodeIDs), whatever caption they store.
#include <array>
#include <string>

#include "librarybase/node/Text.h"
#include "librarybase/schema/StandardNodeIDs.h"
#include "librarybase/store/Library.h"

namespace quillo {

// Gives the translation of one built-in caption in the thread's current
// language, looked up on every call.
using StandardCaptionProvider = std::string (*)();

// One provider per built-in node, in member order of StandardNodeIDs.
extern const std::array<StandardCaptionProvider, standardNodes.size()> standardCaptionProviders;

// The translated caption for a built-in node, else the node's caption
// field unchanged (also when empty). Each node type keeps its table of
// providers per thread, made on its first call there.
template <class T>
Text getNodeCaption(Node<T> node)
{
    struct Entry {
        NodeID id;
        StandardCaptionProvider provider;
    };
    thread_local const std::array<Entry, standardNodes.size()> table = [] {
        std::array<Entry, standardNodes.size()> entries;
        for (std::size_t i = 0; i < standardNodes.size(); ++i)
            entries[i] = Entry{standardNodes[i].id, standardCaptionProviders[i]};
        return entries;
    }();
    const NodeID nodeID = id(node);
    for (const Entry& entry : table)
        if (entry.id == nodeID)
            return Text(entry.provider());
    return data(node).caption;
}

} // namespace quillo
