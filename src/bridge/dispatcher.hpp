#pragma once

// Routes the page's host commands: decodes them, runs file commands on the serial worker and the window's own on
// the main thread, and hands every answer back on the main thread.

#include "app/config.hpp"
#include "bridge/serial_worker.hpp"
#include "platform/shell.hpp"

namespace kelvo::bridge {

class Dispatcher {
public:
    explicit Dispatcher(const app::AppContext& app);

    void handle(const std::string& name, const Json& args, platform::Window& window, platform::Reply reply);

    // Whether a file command is still running or queued.
    bool busy() const { return m_worker.busy(); }

private:
    const app::AppContext& m_app;
    SerialWorker m_worker;
};

} // namespace kelvo::bridge
