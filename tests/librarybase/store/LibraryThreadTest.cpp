/*
 * Makes a library with a root, a file and an event on the test's thread, then runs a table of
 * library calls from a second thread and expects each to end the process with the same message.
 * The calls sit behind one function type, so a single loop covers lookups, changes, locks and
 * signals. Without QUILLO_ASSERTIONS the test is skipped.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/store/Library.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using test::LibraryFixture;
using test::onFreshThread;

class LibraryThreadTest : public LibraryFixture {};

// A library and the handles it gives out belong to the thread that made it:
// its handles name that thread's table of libraries.
TEST_F(LibraryThreadTest, UsingALibraryOnAnotherThreadIsAnInternalError)
{
#ifndef QUILLO_ASSERTIONS
    GTEST_SKIP() << "the check is on with internal checks only";
#else
    makeRoot();
    const auto file = makeFile("a.jpg");
    const auto event = makeEvent("2024/Trip");
    const NodeID fileID = id(file);
    struct Case {
        std::string name;
        std::function<void(Library&)> use;
    };
    const std::vector<Case> cases = {
        {"create", [](Library& l) { l.create(FileNodeData{}); }},
        {"getNode", [&](Library& l) { l.getNode<FileNodeData>(fileID); }},
        {"getNodeByURL", [](Library& l) { l.getNodeByURL(test::fileURL("/photos/lib/2024/Trip")); }},
        {"getNodeID", [&](Library& l) { l.getNodeID(file.runtimeID()); }},
        {"getData", [&](Library& l) { l.getData<FileNodeData>(file.runtimeID()); }},
        {"setOwner", [&](Library& l) { l.setOwner(file, event.runtimeID()); }},
        {"updateURLMap", [&](Library& l) { l.updateURLMap(event); }},
        {"lockURLUpdates", [](Library& l) { auto lock = l.lockURLUpdates(); }},
        {"changeSignal", [](Library& l) { l.changeSignal<FileNodeData>(); }},
        {"ownerChangeSignal", [](Library& l) { l.ownerChangeSignal<FileNodeData>(); }},
        {"purge", [](Library& l) { l.purge(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so a create or purge there leaves this process's
        // library as it was, which the consistency check at the end relies on. The pattern is a
        // regular expression, hence the escaped full stop.
        EXPECT_DEATH(onFreshThread([&] { c.use(library); }),
                     "Using a library on another thread than the one that made it\\.");
    }
    // On its own thread the same uses pass.
    EXPECT_EQ(library.getNode<FileNodeData>(id(file)), file);
    expectConsistent();
#endif
}

} // namespace
} // namespace quillo
