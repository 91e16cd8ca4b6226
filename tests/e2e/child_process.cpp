/*
 * Runs child processes through GIO, giving blocking calls with deadlines on top of its
 * asynchronous ones. Both kinds of waiting, for a long-lived child and for a short command whose
 * output is wanted, start an operation inside a private main context and turn that context until
 * the completion callback sets a flag. When the deadline passes first, the operation is cancelled
 * and its completion still awaited. A child's end is recorded once in m_status, and later waits
 * and stops answer from there.
 */
#include "child_process.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvo::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::adopt;
using platform::GErrorPtr;

namespace {

// A private main context, the thread's default while it lives, so that async completions are delivered to it.
class PrivateContext {
public:
    PrivateContext()
        : m_context(g_main_context_new())
    {
        // Must precede the start of any async call: GIO delivers a completion to the context that
        // was the thread's default when the operation began.
        g_main_context_push_thread_default(m_context);
    }
    ~PrivateContext()
    {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    // A copy would pop and release the same context twice.
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    // Dispatches events until `done` turns true or the deadline passes; true when done.
    bool run_until(const bool& done, Clock::time_point deadline)
    {
        // The flag is tested before the clock, so a completion dispatched just as the time ran out
        // still counts as done.
        while (!done) {
            auto now = Clock::now();
            if (now >= deadline)
                return false;
            // The cast rounds down, so 0.4 ms left would give a 0 ms timer and a busy loop; adding
            // one makes it 1 ms.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            GSource* timer = g_timeout_source_new(static_cast<guint>(left));
            // The callback does nothing: the timer exists only to wake the blocking iteration
            // below at the deadline.
            g_source_set_callback(
                timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, m_context);
            g_main_context_iteration(m_context, TRUE);
            // If another event ended the iteration, the timer is still attached; without this,
            // each pass would leave one behind.
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        return true;
    }

    // A cancelled GIO operation always completes; wait for that completion without a deadline.
    void run_until(const bool& done)
    {
        while (!done)
            g_main_context_iteration(m_context, TRUE);
    }

private:
    GMainContext* m_context;
};

// Call only once the process has been waited for; GIO has no exit details before that.
ExitStatus status_of(GSubprocess* process)
{
    ExitStatus status;
    if (g_subprocess_get_if_exited(process)) {
        status.exited = true;
        status.code = g_subprocess_get_exit_status(process);
    } else if (g_subprocess_get_if_signaled(process)) {
        status.signal = g_subprocess_get_term_sig(process);
    }
    return status;
}

// The pointers borrow from the strings, which must outlive the result unchanged. The closing null
// marks the end of argv: two arguments give three entries.
std::vector<const char*> c_strings(const std::vector<std::string>& strings)
{
    std::vector<const char*> pointers;
    for (const auto& text : strings)
        pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::string ExitStatus::describe() const
{
    return exited ? "exit status " + std::to_string(code) : "killed by signal " + std::to_string(signal);
}

ChildProcess::ChildProcess(platform::GObjectPtr<GSubprocess> process)
    : m_process(std::move(process))
    , m_pid(static_cast<pid_t>(std::stol(g_subprocess_get_identifier(m_process.get()))))
{
}

// Can block for about ten seconds when the child ignores SIGTERM, as stop() waits twice.
ChildProcess::~ChildProcess()
{
    if (m_process)
        stop();
}

ChildProcess ChildProcess::start(const Launch& launch)
{
    int flags = G_SUBPROCESS_FLAGS_NONE;
    // One path for both streams is opened once and shared; two separate openings would overwrite
    // each other's output.
    bool merged = !launch.stderr_path.empty() && launch.stderr_path == launch.stdout_path;
    if (merged)
        flags |= G_SUBPROCESS_FLAGS_STDERR_MERGE;
    auto launcher = adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags)));
    // Removals come before additions, so a name in both lists ends up set.
    for (const auto& name : launch.unset_environment)
        g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
    for (const auto& [name, value] : launch.set_environment)
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    if (!launch.stdout_path.empty())
        g_subprocess_launcher_set_stdout_file_path(launcher.get(), launch.stdout_path.c_str());
    if (!launch.stderr_path.empty() && !merged)
        g_subprocess_launcher_set_stderr_file_path(launcher.get(), launch.stderr_path.c_str());

    auto argv = c_strings(launch.argv);
    GErrorPtr error;
    auto process = adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
    if (!process)
        throw std::runtime_error("cannot start " + launch.argv.at(0) + ": " + error.get()->message);
    return ChildProcess(std::move(process));
}

// Empty when the limit passes; the child then keeps running and can be waited for again.
std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (m_status || !m_process)
        return m_status;
    struct State {
        bool done { false };
        bool ended { false };
    } state;
    PrivateContext context;
    auto cancellable = adopt(g_cancellable_new());
    g_subprocess_wait_async(
        m_process.get(), cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<State*>(data);
            GErrorPtr error;
            state->ended = g_subprocess_wait_finish(G_SUBPROCESS(source), result, error.out());
            state->done = true;
        },
        &state);
    if (!context.run_until(state.done, Clock::now() + limit)) {
        g_cancellable_cancel(cancellable.get());
        // The callback writes to the state on this stack frame, so returning before it has run
        // would leave it a dangling pointer.
        context.run_until(state.done);
    }
    if (state.ended)
        m_status = status_of(m_process.get());
    return m_status;
}

void ChildProcess::stop()
{
    if (m_status || !m_process)
        return;
    g_subprocess_send_signal(m_process.get(), SIGTERM);
    if (wait(5s))
        return;
    // SIGKILL cannot be ignored; the wait after it records the status.
    g_subprocess_force_exit(m_process.get());
    wait(5s);
}

std::optional<CommandOutput> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    auto args = c_strings(argv);
    GErrorPtr error;
    auto process = adopt(g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.out()));
    if (!process)
        throw std::runtime_error("cannot start " + argv.at(0) + ": " + error.get()->message);

    struct State {
        bool done { false };
        bool ended { false };
        std::string out;
    } state;
    PrivateContext context;
    auto cancellable = adopt(g_cancellable_new());
    // Reads the pipe while waiting, so a command that prints more than the pipe holds does not
    // stall.
    g_subprocess_communicate_utf8_async(
        process.get(), nullptr, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<State*>(data);
            char* out = nullptr;
            GErrorPtr error;
            state->ended
                = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, error.out());
            if (out)
                state->out = out;
            g_free(out);
            state->done = true;
        },
        &state);
    if (!context.run_until(state.done, Clock::now() + limit)) {
        g_cancellable_cancel(cancellable.get());
        // Unlike ChildProcess::wait, a timeout here kills the command, and its partial output is
        // dropped.
        g_subprocess_force_exit(process.get());
        context.run_until(state.done);
        return std::nullopt;
    }
    // Output that is not valid UTF-8 also ends here. A non-zero exit does not: the caller must
    // look at the status.
    if (!state.ended)
        return std::nullopt;
    return CommandOutput { status_of(process.get()), std::move(state.out) };
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace kelvo::e2e
