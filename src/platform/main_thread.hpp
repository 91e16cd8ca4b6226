#pragma once

// Coming back to the main thread, where the window, the web view and every reply to the page live.

#include <functional>
#include <memory>

namespace kelvo::platform {

// A handle that queues tasks on the main thread. Copies are cheap and safe to use from any thread; tasks queued
// after the shell has gone (the window closed) are dropped, never run.
class MainThread {
public:
    void post(std::function<void()> task) const;

private:
    friend class MainThreadOwner;
    explicit MainThread(std::weak_ptr<const bool> alive)
        : m_alive(std::move(alive))
    {
    }
    std::weak_ptr<const bool> m_alive;
};

// Held by the shell for as long as it runs; handles made from it stop delivering once it is gone.
class MainThreadOwner {
public:
    MainThread handle() const { return MainThread(m_alive); }

private:
    std::shared_ptr<const bool> m_alive { std::make_shared<const bool>(true) };
};

} // namespace kelvo::platform
