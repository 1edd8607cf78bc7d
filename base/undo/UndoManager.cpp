#include "base/undo/UndoManager.h"

#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.utils.undomanager");

// Sets a flag to a value when the scope ends.
struct FlagOnExit {
    bool& flag;
    bool value;
    ~FlagOnExit() { flag = value; }
};

} // namespace

void UndoManager::execute(const CountedRef<ICommand>& cmd)
{
    FlagOnExit enableMerge{m_disableMerge, false};
    if (cmd->isRedundant()) {
        logger.verboseDebug("cmd is redundant");
        return;
    }
    m_recursiveCommands.push_back(cmd);
    if (m_executing) {
        logger.verboseDebug("CommanManager is executing a command currently");
        return;
    }
    m_executing = true;
    FlagOnExit notExecuting{m_executing, false};
    try {
        clearRedo();
        // Commands issued by a running command run after it, in the order issued.
        while (!m_recursiveCommands.empty()) {
            CountedRef<ICommand> next = std::move(m_recursiveCommands.front());
            m_recursiveCommands.pop_front();
            executeWaiting(next);
        }
    } catch (...) {
        m_recursiveCommands.clear();
        throw;
    }
    m_onCommandExecuted.emit();
}

void UndoManager::executeWaiting(const CountedRef<ICommand>& cmd)
{
    if (!m_cmdGroup.empty()) {
        m_cmdGroup.back()->addAndExecute(cmd);
        return;
    }
    if (m_nextEntry != 0 && !m_disableMerge && m_commandHistory[m_nextEntry - 1]->mergeAndExecute(cmd))
        return;
    m_commandHistory.push_back(cmd);
    ++m_nextEntry;
    try {
        cmd->execute();
    } catch (...) {
        m_commandHistory.pop_back(); // a command that failed is not recorded
        --m_nextEntry;
        throw;
    }
}

void UndoManager::beginCommandGroup()
{
    logger.verboseDebug("beginCommandGroup");
    m_cmdGroup.push_back(CountedRef<CommandGroup>::create());
}

void UndoManager::cancelCommandGroup()
{
    QUILLO_ASSERT(!m_cmdGroup.empty(), "No command group is open");
    logger.verboseDebug("cancelCommandGroup");
    const CountedRef<CommandGroup> group = std::move(m_cmdGroup.back());
    m_cmdGroup.pop_back();
    group->undo();
}

void UndoManager::endCommandGroup()
{
    QUILLO_ASSERT(!m_cmdGroup.empty(), "No command group is open");
    logger.verboseDebug("endCommandGroup");
    const CountedRef<CommandGroup> group = std::move(m_cmdGroup.back());
    m_cmdGroup.pop_back();
    if (group->empty())
        return;
    if (m_cmdGroup.empty()) {
        m_commandHistory.push_back(group);
        ++m_nextEntry;
    } else {
        m_cmdGroup.back()->addAndExecute(group);
    }
}

void UndoManager::clearHistory()
{
    m_nextEntry = 0;
    m_commandHistory.clear();
}

bool UndoManager::undo()
{
    QUILLO_ASSERT(canUndo(), "Nothing to undo");
    QUILLO_ASSERT(m_cmdGroup.empty(), "Undo while a command group is open");
    QUILLO_ASSERT(!m_executing && !m_undoing && !m_redoing, "Undo while the undo manager is busy");
    m_undoing = true;
    FlagOnExit notUndoing{m_undoing, false};
    try {
        m_commandHistory[m_nextEntry - 1]->undo();
    } catch (...) {
        m_undoFailedSignal.emit(std::current_exception());
        return false;
    }
    --m_nextEntry;
    m_onCommandExecuted.emit();
    m_disableMerge = true;
    return true;
}

bool UndoManager::redo()
{
    QUILLO_ASSERT(canRedo(), "Nothing to redo");
    QUILLO_ASSERT(m_cmdGroup.empty(), "Redo while a command group is open");
    QUILLO_ASSERT(!m_executing && !m_undoing && !m_redoing, "Redo while the undo manager is busy");
    m_redoing = true;
    FlagOnExit notRedoing{m_redoing, false};
    try {
        m_commandHistory[m_nextEntry]->redo();
    } catch (...) {
        m_redoFailedSignal.emit(std::current_exception());
        return false;
    }
    ++m_nextEntry;
    m_onCommandExecuted.emit();
    m_disableMerge = true;
    return true;
}

void UndoManager::clearRedo()
{
    m_commandHistory.erase(m_commandHistory.begin() + static_cast<std::ptrdiff_t>(m_nextEntry), m_commandHistory.end());
}

} // namespace quillo
