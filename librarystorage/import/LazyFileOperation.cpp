/*
 * Runs one deferred operation at most once, keeping its progress and failure in a state shared by
 * copies of the object.
 */
#include "librarystorage/import/LazyFileOperation.h"

#include "core/Assert.h"

namespace quillo {

LazyFileOperation::LazyFileOperation(Node<FileNodeData> node, Operation operation)
    : m_state(std::make_shared<State>())
{
    m_state->node = node;
    m_state->operation = std::move(operation);
}

Node<FileNodeData> LazyFileOperation::node() const { return m_state ? m_state->node : Node<FileNodeData>(); }

void LazyFileOperation::execute()
{
    QUILLO_ASSERT(m_state, "Waiting on an empty file operation.");
    if (m_state->started)
        return;
    m_state->started = true;
    // The task captures the shared state and not this object, so the run goes on even if the
    // object that started it is destroyed.
    m_state->task = runTask([state = m_state] {
        try {
            state->operation(state->node);
        } catch (...) {
            state->failure = std::current_exception();
        }
        state->finished = true;
    });
}

void LazyFileOperation::wait()
{
    execute();
    m_state->task.join();
    if (m_state->failure)
        std::rethrow_exception(m_state->failure);
}

// True after a failed run as well.
bool LazyFileOperation::done() const { return m_state && m_state->finished; }

} // namespace quillo
