#pragma once
// The linear history of executed commands of an editor-like component:
// undo and redo, merging of successive commands, nested command groups.
// Single thread.
#include <cstdint>
#include <deque>
#include <exception>
#include <vector>

#include "base/undo/CommandGroup.h"
#include "base/undo/UndoCommand.h"
#include "core/signal/Signal.h"

namespace quillo {

class UndoManager {
public:
    UndoManager() = default;
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    std::uint64_t numberOfCommands() const { return m_commandHistory.size(); }
    Signal<>& commandExecutedSignal() { return m_onCommandExecuted; }
    Signal<std::exception_ptr>& undoFailedSignal() { return m_undoFailedSignal; }
    Signal<std::exception_ptr>& redoFailedSignal() { return m_redoFailedSignal; }

    // Records and performs the command. A command issued while another one
    // executes waits and runs after it. When a command's execute() throws,
    // it is not recorded, the waiting commands are dropped and the failure
    // goes on to the caller.
    void execute(const CountedRef<ICommand>& cmd);

    bool canUndo() const { return m_nextEntry != 0; }
    bool canRedo() const { return m_nextEntry < m_commandHistory.size(); }
    const std::vector<CountedRef<ICommand>>& commandHistory() const { return m_commandHistory; }

    void beginCommandGroup();
    // Undoes what the innermost group executed and records nothing.
    void cancelCommandGroup();
    // Records the innermost group (when not empty) as one command.
    void endCommandGroup();

    void clearHistory();
    // False when the command's undo() or redo() threw; the failed signal then
    // carries the failure and the position stays.
    bool undo();
    bool redo();
    void clearRedo();

private:
    void executeWaiting(const CountedRef<ICommand>& cmd);

    bool m_executing = false;
    bool m_undoing = false;
    bool m_redoing = false;
    std::vector<CountedRef<ICommand>> m_commandHistory;
    std::deque<CountedRef<ICommand>> m_recursiveCommands;
    std::vector<CountedRef<CommandGroup>> m_cmdGroup;
    std::uint64_t m_nextEntry = 0;
    bool m_disableMerge = false;
    Signal<> m_onCommandExecuted;
    Signal<std::exception_ptr> m_undoFailedSignal;
    Signal<std::exception_ptr> m_redoFailedSignal;
};

} // namespace quillo
