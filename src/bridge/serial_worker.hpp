#pragma once

// One background thread that runs jobs one at a time, in the order they were queued.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvo::bridge {

class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker(); // waits for the running job; queued ones are dropped
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);
    // Whether a job is running or waiting.
    bool busy() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_running_job { false };
    bool m_stopping { false };
    std::thread m_thread;
};

} // namespace kelvo::bridge
