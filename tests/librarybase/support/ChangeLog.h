#pragma once
// Writes every change record a library emits, in order, as one line each:
//   "owner <node> <old owner>-><new owner>"   NodeOwnerChange
//   "change <node> <field>"                    NodeChange (node with its kind word)
//   "generic <node> <field>"                   GenericNodeChange
// Nodes are written as their RuntimeNodeID text, "-" for the null ID.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "librarybase/store/Library.h"

namespace quillo::test {

inline std::string idText(RuntimeNodeID id) { return id ? fmt::format("{}", id) : std::string("-"); }

template <class A, class B, class C>
std::string ownerLine(A node, B oldOwner, C newOwner)
{
    return fmt::format("owner {} {}->{}", idText(node.runtimeID()), idText(oldOwner.runtimeID()),
                       idText(newOwner.runtimeID()));
}
template <class T>
std::string changeLine(Node<T> node, std::uint64_t field)
{
    return fmt::format("change {} {}", node, field);
}
inline std::string genericLine(RuntimeNodeID node, std::uint64_t field)
{
    return fmt::format("generic {} {}", idText(node), field);
}
// The pair of records of one field change.
template <class T>
std::vector<std::string> fieldLines(Node<T> node, std::uint64_t field)
{
    return {changeLine(node, field), genericLine(node.runtimeID(), field)};
}

class ChangeLog {
public:
    explicit ChangeLog(Library& library) : m_library(library) {}

    template <class T>
    ChangeLog& owners()
    {
        m_connections += m_library.ownerChangeSignal<T>().connect([this](const NodeOwnerChange& change) {
            lines.push_back(fmt::format("owner {} {}->{}", idText(change.node), idText(change.oldOwner),
                                        idText(change.newOwner)));
        });
        return *this;
    }
    template <class T>
    ChangeLog& changes()
    {
        m_connections += m_library.changeSignal<T>().connect(
            [this](const NodeChange<Node<T>>& change) { lines.push_back(changeLine(change.node(), change.field())); });
        return *this;
    }
    ChangeLog& generic()
    {
        m_connections += m_library.gobalChangeSignal().connect(
            [this](const GenericNodeChange& change) { lines.push_back(genericLine(change.node(), change.field())); });
        return *this;
    }
    // owners, changes of every type and the library-wide records.
    template <class... T>
    ChangeLog& all()
    {
        (owners<T>(), ...);
        forEachNodeType([&](auto type) { changes<typename decltype(type)::type>(); });
        return generic();
    }

    std::vector<std::string> take()
    {
        auto result = std::move(lines);
        lines.clear();
        return result;
    }

    std::vector<std::string> lines;

private:
    Library& m_library;
    ConnectionContainer m_connections;
};

} // namespace quillo::test
