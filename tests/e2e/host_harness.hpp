#pragma once

// What the end-to-end tests share: the sandbox the run script prepared, the one WebKitWebDriver of the run, the
// program under test started through a WebDriver session, and scripts run in its page.

#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "webdriver_client.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvo::e2e {

// Folders of one test run. Every one of them is a fresh temporary folder, never the user's own.
struct Sandbox {
    std::string root; // HOME of the program under test
    std::string data_home; // XDG_DATA_HOME
    std::string program; // the kelvo-play under test, absolute and canonical
    std::string program_dir; // the resource folder: the house audio lies in program_dir + "/music"
    std::string artifacts; // where the screenshot goes

    std::string data_music() const { return data_home + "/com.tarvine.kelvoplay/music"; }
    // The signed-in account's token, kept sealed by the player for its next start.
    std::string account_token_file() const { return data_home + "/com.tarvine.kelvoplay/account-token.bin"; }
    std::string resource_music() const { return program_dir + "/music"; }
    // The administrator application of the same build, beside the player.
    std::string admin_program() const { return program_dir + "/kelvo-play-admin"; }
    // Where the administrator application keeps its storage, and the owner session it hands to the player.
    std::string admin_data() const { return data_home + "/com.tarvine.kelvoplay.admin"; }
    std::string owner_session_file() const { return admin_data() + "/owner-player-session.bin"; }
};

// Set up once by main() from the environment the run script exports.
const Sandbox& sandbox();
void init_sandbox(const std::string& program);

// The one WebKitWebDriver of the test run, started on first use, stopped at the end of the run.
WebDriverServer& driver();
// A driver serves one session at a time: a second program running beside the first (the administrator application)
// has a driver of its own, started on first use too. stop_driver() stops both.
WebDriverServer& second_driver();
void stop_driver();

// The program under test, started by a new WebDriver session with automation switched on.
class Host {
public:
    // The player, through the run's driver.
    Host();
    // `program` (absolute and canonical) through `server`, which must have no other session; `arguments` follow
    // the driver's own on the program's command line.
    Host(const std::string& program, WebDriverServer& server, const std::vector<std::string>& arguments = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    WebDriverSession& session() { return *m_session; }
    pid_t pid() const { return m_program; }

    // Runs `body` as the body of an async function in the page and answers what it returns (JSON-safe values).
    // `args` is visible to the body as `args`; helpers in scope: sleep(ms), waitFor(probe, ms) → the probe's last
    // value, nextEvent(target, name, ms) → the event or null. A throw in the page fails with its text.
    Json page(const std::string& body, const Json& args = Json::array());

    // Waits until the page's script has mounted the main screen into #root.
    void wait_until_mounted();

    // Ends the session and waits until the program and the web processes it started have exited, so that its
    // storage is settled on disk.
    void close();

private:
    std::unique_ptr<WebDriverSession> m_session;
    pid_t m_program { 0 };
};

// A program shared by the tests of one suite: started (and mounted) before the first, stopped after the last.
// A start that failed is kept as its reason, so every test of the suite can report it.
class SuiteHost {
public:
    void start();
    void stop() { m_host.reset(); }
    // The suite cannot run: every test reports `reason`.
    void fail(std::string reason)
    {
        m_host.reset();
        m_failure = std::move(reason);
    }
    Host* get() const { return m_host.get(); }
    const std::string& failure() const { return m_failure; }

private:
    std::unique_ptr<Host> m_host;
    std::string m_failure;
};

// ---- processes ----

// Running (not zombie) processes whose parent is `parent`.
std::vector<pid_t> child_processes(pid_t parent);
bool process_running(pid_t pid);
std::string process_executable(pid_t pid);

// ---- files ----

void write_file(const std::string& path, const std::string& bytes);
// The house audio files beside the program under test, in name order.
std::vector<std::string> house_audio_files();
std::string read_range(const std::string& path, std::size_t first, std::size_t count);

// ---- the program's file dialogs ----

// The next answers the program's open or save dialog gives, one per line, queued for the test build's dialogs in the
// file run-host-tests.sh names.
void answer_dialogs(const std::vector<Json>& answers);

// ---- real input through the X server ----

// Runs xdotool with `args` and answers what it printed; empty when it failed. XTEST input moves the real pointer, so
// the window manager sees it exactly as a person's.
std::string xdotool(std::vector<std::string> args);

// ---- a loopback port that counts who connects to it ----

class LoopbackListener {
public:
    LoopbackListener();
    unsigned port() const { return m_port; }
    // Connections that arrived since the listener opened, and those of them that carried a request (any bytes).
    int connections();
    int requests();

private:
    // Accepts and closes every connection waiting now.
    void accept_waiting();

    UniqueFd m_socket;
    unsigned m_port { 0 };
    int m_connections { 0 };
    int m_requests { 0 };
};

} // namespace kelvo::e2e
