#pragma once

// One move-only owner for every OS handle: file descriptors, GObjects, GErrors, DIR*.
// `Release` is a stateless callable; `Invalid` is the value that owns nothing.

#include <utility>

namespace kelvo {

template <typename T, typename Release, T Invalid = T {}> class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(T handle)
        : m_handle(handle)
    {
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, Invalid))
    {
    }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_handle, Invalid));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    T get() const { return m_handle; }
    explicit operator bool() const { return m_handle != Invalid; }
    T release() { return std::exchange(m_handle, Invalid); }
    void reset(T handle = Invalid)
    {
        T old = std::exchange(m_handle, handle);
        if (old != Invalid)
            Release {}(old);
    }
    // For out-parameters of C APIs (GError**): the old handle is released first.
    T* out()
    {
        reset();
        return &m_handle;
    }

private:
    T m_handle { Invalid };
};

} // namespace kelvo
