/*
 * Runs posted jobs one after another on a thread that lives as long as the object; the mutex
 * guards the queue and both flags.
 */
#include "bridge/serial_worker.hpp"

namespace kelvo::bridge {

// m_thread is declared last, so the other members exist before run() uses them.
SerialWorker::SerialWorker()
    : m_thread([this] { run(); })
{
}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool SerialWorker::busy() const
{
    std::lock_guard lock(m_mutex);
    return m_running_job || !m_jobs.empty();
}

void SerialWorker::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set before the lock is released, so busy() cannot miss a job that has left the queue.
        m_running_job = true;
        // Unlocked while the job runs, so post() and busy() are not held up and a job may post
        // another.
        lock.unlock();
        job();
        lock.lock();
        m_running_job = false;
    }
}

} // namespace kelvo::bridge
