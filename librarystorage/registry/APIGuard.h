#pragma once
// Keeps peer API calls out once the registry shuts down, and lets the
// shutdown wait for the calls still running. Event-loop thread only.
namespace quillo::registry {

class APIGuard {
public:
    class Scope {
    public:
        explicit Scope(APIGuard& guard) : m_guard(&guard) { ++m_guard->m_lockCounter; }
        Scope(Scope&& other) noexcept : m_guard(other.m_guard) { other.m_guard = nullptr; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope()
        {
            if (m_guard)
                --m_guard->m_lockCounter;
        }

    private:
        APIGuard* m_guard;
    };

    // Holds one count while the scope lives; throws "Library not available" once closed.
    Scope lock();
    // Closes access for good and waits until the running calls have ended.
    void suspend();

    bool closed() const { return m_shutdown; }
    int running() const { return m_lockCounter; }

private:
    bool m_shutdown = false;
    int m_lockCounter = 0;
};

} // namespace quillo::registry
