#pragma once
// Commands of the undo manager.
#include <string>

#include "base/handles/CountedRef.h"
#include "core/Assert.h"

namespace quillo {

class ICommand {
public:
    virtual ~ICommand() = default;
    virtual bool executed() const = 0;
    virtual std::string description() const = 0;
    virtual void execute() = 0;
    // True when executing it would change nothing; it is then not recorded.
    virtual bool isRedundant() const = 0;
    // Absorbs the following command into this one and performs it; true when merged.
    virtual bool mergeAndExecute(const CountedRef<ICommand>& next) = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

// Base of concrete commands: a description and whether it was executed.
// Overrides of execute() call this one first.
class UndoCommand : public ICommand {
public:
    explicit UndoCommand(std::string description) : m_description(std::move(description)) {}

    bool executed() const override { return m_executed; }
    std::string description() const override { return m_description; }
    void execute() override
    {
        QUILLO_ASSERT(!m_executed, "Command executed twice");
        m_executed = true;
    }

private:
    std::string m_description;
    bool m_executed = false;
};

} // namespace quillo
