/*
 * One object at a time holds the descriptor: moves and release() leave -1 behind, and reset()
 * closes just values of 0 or more.
 */
#pragma once
// An owned file descriptor that can be moved; closed when it goes.
#include <utility>

#include <unistd.h>

namespace quillo {

class UniqueDescriptor {
public:
    explicit UniqueDescriptor(int fd = -1) noexcept : m_fd(fd) {}
    ~UniqueDescriptor() { reset(); }
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept
    {
        // The source is emptied first, so moving an object onto itself closes nothing and keeps
        // its descriptor.
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    int release() noexcept { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace quillo
