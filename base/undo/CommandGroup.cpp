#include "base/undo/CommandGroup.h"

namespace quillo {

void CommandGroup::addAndExecute(const CountedRef<ICommand>& cmd)
{
    if (!m_commandList.empty() && m_commandList.back()->mergeAndExecute(cmd))
        return;
    m_commandList.push_back(cmd);
    try {
        cmd->execute();
    } catch (...) {
        m_commandList.pop_back(); // a command that failed is not part of the group
        throw;
    }
}

void CommandGroup::undo()
{
    for (auto it = m_commandList.rbegin(); it != m_commandList.rend(); ++it)
        (*it)->undo();
}

void CommandGroup::redo()
{
    for (const CountedRef<ICommand>& cmd : m_commandList)
        cmd->redo();
}

} // namespace quillo
