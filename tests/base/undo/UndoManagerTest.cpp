#include "base/undo/UndoManager.h"

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

using Events = std::vector<std::string>;

struct CommandOptions {
    std::function<bool(const std::string& next)> accepts; // merges commands it accepts
    bool redundant = false;
    bool failExecute = false;
    bool failUndo = false;
    bool failRedo = false;
    std::function<void()> onExecute;
};

// A command that records what happens to it.
class TestCommand : public UndoCommand {
public:
    using Options = CommandOptions;

    TestCommand(std::string name, Events& events, Options options = {})
        : UndoCommand("cmd " + name), m_name(std::move(name)), m_events(events), m_options(std::move(options))
    {
    }

    void execute() override
    {
        UndoCommand::execute();
        if (m_options.failExecute)
            throw std::runtime_error("execute failed");
        m_events.push_back("do " + m_name);
        if (m_options.onExecute)
            m_options.onExecute();
    }
    bool isRedundant() const override { return m_options.redundant; }
    bool mergeAndExecute(const CountedRef<ICommand>& next) override
    {
        const auto* other = dynamic_cast<const TestCommand*>(next.get());
        if (!other)
            return false;
        m_events.push_back("offer " + other->m_name + " to " + m_name);
        if (!m_options.accepts || !m_options.accepts(other->m_name))
            return false;
        m_events.push_back("merge " + other->m_name + " into " + m_name);
        return true;
    }
    void undo() override
    {
        if (m_options.failUndo)
            throw std::runtime_error("undo failed");
        m_events.push_back("undo " + m_name);
    }
    void redo() override
    {
        if (m_options.failRedo)
            throw std::runtime_error("redo failed");
        m_events.push_back("redo " + m_name);
    }

private:
    std::string m_name;
    Events& m_events;
    Options m_options;
};

class UndoManagerTest : public testing::Test {
protected:
    UndoManagerTest()
    {
        connections += manager.commandExecutedSignal().connect([this] { ++executedSignals; });
    }

    CountedRef<ICommand> command(std::string name, TestCommand::Options options = {})
    {
        return CountedRef<TestCommand>::create(std::move(name), events, std::move(options));
    }

    std::vector<std::string> history() const
    {
        std::vector<std::string> descriptions;
        for (const auto& c : manager.commandHistory())
            descriptions.push_back(c->description());
        return descriptions;
    }

    static bool any(const std::string&) { return true; }

    Events events;
    UndoManager manager;
    ConnectionContainer connections;
    int executedSignals = 0;
};

TEST_F(UndoManagerTest, ExecuteRecordsUndoAndRedoMoveThroughTheHistory)
{
    manager.execute(command("A"));
    manager.execute(command("B"));
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A", "cmd B"}));
    EXPECT_TRUE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());

    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.undo());
    EXPECT_FALSE(manager.canUndo());
    EXPECT_TRUE(manager.canRedo());
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(events, (Events{"do A", "offer B to A", "do B", "undo B", "undo A", "redo A"}));
    EXPECT_EQ(executedSignals, 5);
    EXPECT_EQ(manager.numberOfCommands(), 2u);

    manager.clearRedo();
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A"}));
    manager.clearHistory();
    EXPECT_EQ(manager.numberOfCommands(), 0u);
    EXPECT_FALSE(manager.canUndo());
}

TEST_F(UndoManagerTest, AMergedCommandIsNotRecorded)
{
    manager.execute(command("A", {.accepts = any}));
    manager.execute(command("B"));
    EXPECT_EQ(manager.numberOfCommands(), 1u);
    EXPECT_EQ(events, (Events{"do A", "offer B to A", "merge B into A"}));
}

TEST_F(UndoManagerTest, NoMergeIntoTheEntryBeforeRightAfterAnUndo)
{
    manager.execute(command("A", {.accepts = [](const std::string& n) { return n != "B"; }}));
    manager.execute(command("B"));
    manager.undo();
    manager.execute(command("C", {.accepts = any}));
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A", "cmd C"}));
    manager.execute(command("D"));
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A", "cmd C"}));
    EXPECT_EQ(events, (Events{"do A", "offer B to A", "do B", "undo B", "do C", "offer D to C", "merge D into C"}));
}

TEST_F(UndoManagerTest, ARedundantCommandIsNeitherExecutedNorRecorded)
{
    manager.execute(command("A", {.redundant = true}));
    EXPECT_EQ(manager.numberOfCommands(), 0u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(executedSignals, 0);
}

TEST_F(UndoManagerTest, AGroupIsOneEntryUndoneInReverse)
{
    manager.beginCommandGroup();
    manager.execute(command("A"));
    manager.execute(command("B"));
    manager.endCommandGroup();
    EXPECT_EQ(history(), (std::vector<std::string>{"IamAGroupCommand"}));
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(events, (Events{"do A", "offer B to A", "do B", "undo B", "undo A", "redo A", "redo B"}));
}

TEST_F(UndoManagerTest, NestedGroupsEndInTheOuterOne)
{
    manager.beginCommandGroup();
    manager.execute(command("A"));
    manager.beginCommandGroup();
    manager.execute(command("B"));
    manager.execute(command("C"));
    manager.endCommandGroup();
    manager.beginCommandGroup(); // empty: dropped
    manager.endCommandGroup();
    manager.endCommandGroup();
    ASSERT_EQ(manager.numberOfCommands(), 1u);
    manager.undo();
    EXPECT_EQ(events, (Events{"do A", "do B", "offer C to B", "do C", "undo C", "undo B", "undo A"}));
}

TEST_F(UndoManagerTest, CancelledGroupIsUndoneAndNotRecorded)
{
    manager.execute(command("A"));
    manager.beginCommandGroup();
    manager.execute(command("B"));
    manager.execute(command("C"));
    manager.cancelCommandGroup();
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A"}));
    EXPECT_EQ(events, (Events{"do A", "do B", "offer C to B", "do C", "undo C", "undo B"}));
}

TEST_F(UndoManagerTest, AnEmptyGroupRecordsNothing)
{
    manager.beginCommandGroup();
    manager.endCommandGroup();
    EXPECT_EQ(manager.numberOfCommands(), 0u);
}

struct FailureCase {
    const char* name;
    bool undoing;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class UndoManagerFailureTest : public UndoManagerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(UndoManagerFailureTest, AThrowingCommandKeepsThePositionAndSignalsTheFailure)
{
    const bool undoing = GetParam().undoing;
    manager.execute(command("A", {.failUndo = undoing, .failRedo = !undoing}));
    if (!undoing) {
        ASSERT_TRUE(manager.undo());
    }
    std::vector<std::string> failures;
    auto& failedSignal = undoing ? manager.undoFailedSignal() : manager.redoFailedSignal();
    connections += failedSignal.connect([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            failures.push_back(error.what());
        }
    });
    const int signalsBefore = executedSignals;

    EXPECT_FALSE(undoing ? manager.undo() : manager.redo());
    EXPECT_EQ(failures, (std::vector<std::string>{undoing ? "undo failed" : "redo failed"}));
    EXPECT_EQ(manager.canUndo(), undoing);
    EXPECT_EQ(manager.canRedo(), !undoing);
    EXPECT_EQ(executedSignals, signalsBefore);
    // The manager is not left busy.
    manager.execute(command("B"));
    EXPECT_EQ(manager.numberOfCommands(), undoing ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Directions, UndoManagerFailureTest,
                         testing::Values(FailureCase{"undo", true}, FailureCase{"redo", false}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(UndoManagerTest, CommandsIssuedWhileExecutingRunOnceAfterItInOrder)
{
    manager.execute(command("A", {.onExecute = [this] {
                                      manager.execute(command("B"));
                                      manager.execute(command("C"));
                                  }}));
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A", "cmd B", "cmd C"}));
    EXPECT_EQ(events, (Events{"do A", "offer B to A", "do B", "offer C to B", "do C"}));
    EXPECT_EQ(executedSignals, 1);
}

TEST_F(UndoManagerTest, AFailingExecuteIsNotRecordedAndTheManagerStaysUsable)
{
    manager.execute(command("A"));
    EXPECT_THROW(manager.execute(command("B", {.failExecute = true})), std::runtime_error);
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A"}));

    manager.beginCommandGroup();
    EXPECT_THROW(manager.execute(command("C", {.failExecute = true})), std::runtime_error);
    manager.endCommandGroup();
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A"}));

    manager.execute(command("D"));
    EXPECT_EQ(history(), (std::vector<std::string>{"cmd A", "cmd D"}));
}

TEST(UndoManagerDeathTest, MisuseIsAnInternalError)
{
    UndoManager manager;
    EXPECT_DEATH(manager.undo(), "Nothing to undo");
    EXPECT_DEATH(manager.redo(), "Nothing to redo");
    EXPECT_DEATH(manager.endCommandGroup(), "No command group is open");
    EXPECT_DEATH(manager.cancelCommandGroup(), "No command group is open");
    Events events;
    manager.execute(CountedRef<TestCommand>::create("A", events));
    manager.beginCommandGroup();
    EXPECT_DEATH(manager.undo(), "Undo while a command group is open");
}

TEST(UndoCommandDeathTest, ExecutingTwiceIsAnInternalError)
{
    Events events;
    TestCommand cmd("A", events);
    cmd.execute();
    EXPECT_TRUE(cmd.executed());
    EXPECT_DEATH(cmd.execute(), "Command executed twice");
}

} // namespace
} // namespace quillo
