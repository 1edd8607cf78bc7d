#pragma once
// A file operation that runs on demand, once: the first execute or wait
// starts it as a task of its own; later waits wait for the same run and
// see its failure again.
#include <exception>
#include <functional>
#include <memory>

#include "core/runtime/Task.h"
#include "librarybase/store/Library.h"

namespace quillo {

class LazyFileOperation {
public:
    using Operation = std::function<void(Node<FileNodeData>)>;

    // An empty entry: no node, nothing to run.
    LazyFileOperation() = default;
    LazyFileOperation(Node<FileNodeData> node, Operation operation);

    explicit operator bool() const { return m_state != nullptr; }
    Node<FileNodeData> node() const;

    // Starts the run unless it has started.
    void execute();
    // Starts it when needed and waits for it; rethrows its failure.
    void wait();
    bool done() const;

private:
    struct State {
        Node<FileNodeData> node;
        Operation operation;
        Task task;
        bool started = false;
        bool finished = false;
        std::exception_ptr failure;
    };
    std::shared_ptr<State> m_state;
};

} // namespace quillo
