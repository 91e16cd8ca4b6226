/*
 * Runs a built program under WebDriver for end-to-end tests and watches it from outside through
 * /proc. init_sandbox() has to come first, because the drivers take their log paths from the
 * sandbox and the default Host takes its program from it. A Host opens one session on a driver,
 * finds the process that the driver launched, runs script bodies in its page, and on close waits
 * for the whole process tree to go. The sandbox and the two drivers are globals shared by the
 * suite, and the drivers start on first use. The remaining helpers feed dialogs, handle files,
 * count loopback connections and run xdotool.
 */
#include "host_harness.hpp"

#include "child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelvo::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::optional<Sandbox> the_sandbox;
std::unique_ptr<WebDriverServer> the_driver;
std::unique_ptr<WebDriverServer> the_second_driver;

// Accepts only a value that starts with '/', so an unset, empty or relative variable throws here
// instead of producing paths that depend on the working directory.
std::string required_environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        throw std::runtime_error(std::string(name)
            + " is not set to an absolute path; run the suite through "
              "tests/e2e/run-host-tests.sh");
    return value;
}

// The page side of Host::page(): the body runs inside an async function; its value or its failure comes back as an
// object, so a throw in the page reads as a message instead of a driver time-out.
constexpr const char* page_prelude = R"js(
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const waitFor = async (probe, ms) => {
    const end = performance.now() + ms;
    for (;;) {
        const value = await probe();
        if (value || performance.now() >= end) return value;
        await sleep(20);
    }
};
const nextEvent = (target, name, ms) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    target.addEventListener(name, (event) => { clearTimeout(timer); resolve(event); }, { once: true });
});
(async () => {
)js";

// A body that returns nothing gives undefined, which is turned into null so that Host::page()
// still receives a "value" entry. The stack is appended to the error text only when the thrown
// thing has one.
constexpr const char* page_epilogue = R"js(
})().then(
    (value) => done({ value: value === undefined ? null : value }),
    (error) => done({ error: String(error) + (error && error.stack ? '\n' + error.stack : '') }),
);
)js";

struct ProcessInfo {
    char state { '?' };
    pid_t parent { 0 };
};

// Returns nothing when the stat file cannot be read, which also covers a process that exits
// between being listed and being looked up.
std::optional<ProcessInfo> process_info(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // "pid (name) state ppid …": the name may hold blanks and parentheses, so read after the last ')'.
    auto close = line.rfind(')');
    // For "42 (a) b) S 7" the last ')' is at index 8, so the state is at 10 and the parent pid
    // starts at 12. The length check keeps both offsets inside the line.
    if (close == std::string::npos || close + 4 > line.size())
        return std::nullopt;
    ProcessInfo info;
    info.state = line[close + 2];
    info.parent = static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
    return info;
}

// Appends each child before that child's own descendants. The starting process is not added, so
// the caller puts it in the list if it wants it.
void collect_descendants(pid_t parent, std::vector<pid_t>& into)
{
    for (pid_t child : child_processes(parent)) {
        into.push_back(child);
        collect_descendants(child, into);
    }
}

} // namespace

// ---- sandbox and driver ----

const Sandbox& sandbox()
{
    if (!the_sandbox)
        throw std::logic_error("the sandbox is not set up");
    return *the_sandbox;
}

void init_sandbox(const std::string& program)
{
    Sandbox box;
    box.root = required_environment("HOME");
    box.data_home = required_environment("XDG_DATA_HOME");
    // The run script marks the temporary home it made; anything else may be a real user's home.
    const char* marker = std::getenv("KELVO_E2E_SANDBOX");
    // The paths are compared as written, without resolving links, so the marker and HOME must be
    // spelled alike.
    if (!marker || fs::path(marker) != fs::path(box.root))
        throw std::runtime_error("HOME is not the sandbox made by tests/e2e/run-host-tests.sh; refusing to run");
    // The path is made canonical because Host compares it with the target of /proc/<pid>/exe,
    // which has its links resolved.
    box.program = fs::canonical(program).string();
    box.program_dir = fs::path(box.program).parent_path().string();
    const char* artifacts = std::getenv("KELVO_E2E_ARTIFACTS");
    box.artifacts = artifacts && artifacts[0] == '/' ? artifacts : box.program_dir;
    // Stored last, so a failed check above leaves the global unset and sandbox() keeps throwing.
    the_sandbox = std::move(box);
}

WebDriverServer& driver()
{
    if (!the_driver)
        the_driver = WebDriverServer::start(sandbox().root + "/webdriver.log");
    return *the_driver;
}

// A separate server with its own log, which lets a test hold a second session next to the one on
// driver().
WebDriverServer& second_driver()
{
    if (!the_second_driver)
        the_second_driver = WebDriverServer::start(sandbox().root + "/webdriver-admin.log");
    return *the_second_driver;
}

// Both pointers become empty, so a later driver() or second_driver() call starts a new server.
void stop_driver()
{
    the_second_driver.reset();
    the_driver.reset();
}

// ---- the program under test ----

Host::Host()
    : Host(sandbox().program, driver())
{
}

// Creating the session makes the driver launch the binary. The program is then looked up among the
// driver's direct children by executable path, so the path passed in must be absolute and free of
// links.
Host::Host(const std::string& program, WebDriverServer& server, const std::vector<std::string>& arguments)
{
    Json options = Json::object();
    options["binary"] = program;
    options["args"] = Json::array({ "--automation" });
    for (const auto& argument : arguments)
        options["args"].push_back(argument);
    Json capabilities = Json::object();
    capabilities["alwaysMatch"]["webkitgtk:browserOptions"] = options;
    m_session = std::make_unique<WebDriverSession>(server, capabilities);

    for (pid_t child : child_processes(server.pid())) {
        if (process_executable(child) == program)
            m_program = child;
    }
    if (!m_program)
        throw std::runtime_error("the driver started no " + program);
}

Host::~Host()
{
    // close() can throw on a time-out, and an exception leaving a destructor would end the whole
    // test run.
    try {
        close();
    } catch (const std::exception&) {
        // A host that does not go away is reported by the test that closes it explicitly.
    }
}

// The body must use return to hand back a result, and sees the given arguments as args. A failure
// in the page becomes an exception here, and so does an answer of any other shape.
Json Host::page(const std::string& body, const Json& args)
{
    auto answer = m_session->execute_async(std::string(page_prelude) + body + page_epilogue, args);
    if (answer.is_object() && answer.contains("error"))
        throw std::runtime_error("the page script failed: " + answer["error"].get<std::string>());
    if (!answer.is_object() || !answer.contains("value"))
        throw std::runtime_error("the page script answered " + answer.dump());
    return answer["value"];
}

void Host::wait_until_mounted()
{
    // A missing #root counts as 0 children, so polling goes on until the screen appears or 10
    // seconds pass. On a time-out waitFor returns the last probe result, false, which fails the
    // check below.
    auto mounted = page("return waitFor(() => (document.getElementById('root')?.childElementCount ?? 0) > 0, 10000);");
    if (mounted != true)
        throw std::runtime_error("the page never mounted its main screen into #root");
}

// Does nothing once the session is gone, so the destructor may run after an explicit close.
void Host::close()
{
    if (!m_session)
        return;
    // The web processes are the program's children until it exits; after that they can no longer be told apart.
    std::vector<pid_t> processes { m_program };
    collect_descendants(m_program, processes);
    m_session->close();
    m_session.reset();
    // One deadline covers the whole list: if the first process takes 15 seconds to go, the others
    // have 5 left.
    auto deadline = Clock::now() + 20s;
    for (pid_t pid : processes) {
        while (process_running(pid)) {
            if (Clock::now() >= deadline)
                throw std::runtime_error("process " + std::to_string(pid) + " (" + process_executable(pid)
                    + ") still runs after its session ended");
            std::this_thread::sleep_for(20ms);
        }
    }
}

// ---- processes ----

std::vector<pid_t> child_processes(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code error;
    // With the error code overload, a /proc that cannot be opened gives an empty loop rather than
    // an exception.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto pid = static_cast<pid_t>(std::stol(name));
        auto info = process_info(pid);
        // Zombie and dead entries are left out because they have finished running and only wait to
        // be reaped.
        if (info && info->parent == parent && info->state != 'Z' && info->state != 'X')
            children.push_back(pid);
    }
    return children;
}

// A zombie counts as stopped; otherwise Host::close() would wait on a process that has exited but
// that its parent has not reaped.
bool process_running(pid_t pid)
{
    auto info = process_info(pid);
    return info && info->state != 'Z' && info->state != 'X';
}

// Gives an empty string when the link cannot be read, for instance after the process has gone.
std::string process_executable(pid_t pid)
{
    std::error_code error;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : target.string();
}

// ---- the program's file dialogs ----

void answer_dialogs(const std::vector<Json>& answers)
{
    const char* queue = std::getenv("KELVO_TEST_DIALOG_ANSWERS");
    if (queue == nullptr)
        throw std::runtime_error("KELVO_TEST_DIALOG_ANSWERS is not set; run the suite through run-host-tests.sh");
    // Truncating drops answers left from an earlier call, so the queue holds just this list.
    // dump() without indentation escapes line breaks inside strings, which keeps each answer on
    // one line.
    std::ofstream out(queue, std::ios::trunc);
    for (const auto& answer : answers)
        out << answer.dump() << '\n';
}

// ---- files ----

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> house_audio_files()
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(sandbox().resource_music())) {
        if (entry.path().extension() == ".mp3")
            files.push_back(entry.path().string());
    }
    // Directory iteration has no defined order; sorting gives tests the same sequence on each run.
    std::sort(files.begin(), files.end());
    return files;
}

std::string read_range(const std::string& path, std::size_t first, std::size_t count)
{
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(first));
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    // Cuts the buffer to what was really read: asking for 4 bytes at offset 8 of a 10-byte file
    // returns 2. A file that cannot be opened gives an empty string.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// ---- loopback listener ----

LoopbackListener::LoopbackListener()
    : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    if (!m_socket)
        throw std::runtime_error("no socket for the listener");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname() below reads back which one it
    // chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_socket.get(), 16) != 0
        || ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on a loopback port");
    m_port = ntohs(address.sin_port);
}

int LoopbackListener::connections()
{
    accept_waiting();
    return m_connections;
}

int LoopbackListener::requests()
{
    accept_waiting();
    return m_requests;
}

// Drains the connections queued since the last call and adds them to running totals. The socket is
// non-blocking, so accept4() fails once the queue is empty and the loop ends. Each connection is
// examined once, when accepted, so bytes arriving later are not counted. With three connections of
// which one has sent data, connections() gives 3 and requests() gives 1.
void LoopbackListener::accept_waiting()
{
    for (;;) {
        UniqueFd connection(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection)
            break;
        ++m_connections;
        // Whatever the client sent before this moment waits in the socket; a connection opened only in advance of
        // a possible load carries nothing.
        char byte = 0;
        if (::recv(connection.get(), &byte, 1, MSG_PEEK) > 0)
            ++m_requests;
    }
}

// Keeps a start failure as text instead of throwing. The host is dropped as well, since it may
// have launched and then failed to mount; after a failure there is a message and no host.
void SuiteHost::start()
{
    m_failure.clear();
    try {
        m_host = std::make_unique<Host>();
        m_host->wait_until_mounted();
    } catch (const std::exception& error) {
        m_host.reset();
        m_failure = error.what();
    }
}

std::string xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    auto output = run_command(args, std::chrono::seconds(10));
    if (!output)
        throw std::runtime_error("xdotool did not finish");
    // A non-zero exit gives an empty string rather than an exception, since xdotool also exits
    // that way when a window search matches nothing. Only a run that yields no result within 10
    // seconds throws.
    if (!output->status.exited || output->status.code != 0)
        return {};
    return output->out;
}

} // namespace kelvo::e2e
