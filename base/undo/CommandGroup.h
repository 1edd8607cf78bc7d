#pragma once
// Commands executed together and undone as one.
#include <vector>

#include "base/undo/UndoCommand.h"

namespace quillo {

class CommandGroup final : public ICommand {
public:
    // Offers cmd to the last command for merging; otherwise appends and executes it.
    void addAndExecute(const CountedRef<ICommand>& cmd);

    bool executed() const override { return true; }
    void execute() override {}
    bool isRedundant() const override { return false; }
    bool mergeAndExecute(const CountedRef<ICommand>&) override { return false; }
    bool empty() const { return m_commandList.empty(); }
    // Last to first.
    void undo() override;
    // First to last.
    void redo() override;
    std::string description() const override { return "IamAGroupCommand"; }

    const std::vector<CountedRef<ICommand>>& commands() const { return m_commandList; }

private:
    std::vector<CountedRef<ICommand>> m_commandList;
};

} // namespace quillo
