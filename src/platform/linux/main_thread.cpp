#include "platform/main_thread.hpp"

#include <glib.h>

namespace kelvo::platform {

void MainThread::post(std::function<void()> task) const
{
    struct Posted {
        std::weak_ptr<const bool> alive;
        std::function<void()> task;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto* posted = static_cast<Posted*>(data);
            // Checked on the main thread, where the shell ends: a live shell stays alive while the task runs.
            if (posted->alive.lock())
                posted->task();
            return G_SOURCE_REMOVE;
        },
        new Posted { m_alive, std::move(task) }, [](gpointer data) { delete static_cast<Posted*>(data); });
}

} // namespace kelvo::platform
