/*
 * Runs the real music service as a child process over a data folder inside the sandbox.
 * Construction takes the listen address from the URL built into the program, seeds an empty folder
 * through one-off admin commands and only then starts serving. Later admin commands work on that
 * same folder, while the catalogue is read over HTTP. Failures surface as exceptions carrying the
 * output or answer received.
 */
#include "house_service.hpp"

#include "base/build_info.hpp"
#include "host_harness.hpp"
#include "webdriver_client.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kelvo::e2e {

using namespace std::chrono_literals;

HouseService::HouseService()
{
    // The match keeps iterators into `url`, so that string has to outlive it.
    std::smatch address;
    const std::string url(build::service_base_url);
    if (!std::regex_match(url, address, std::regex(R"(http://127\.0\.0\.1:(\d+))")))
        throw std::runtime_error("the build's service address is not on this machine: " + url);
    m_base_url = url;
    m_listen = "127.0.0.1:" + address[1].str();
    const char* binary = std::getenv("KELVO_E2E_SERVICE");
    if (binary == nullptr || *binary == '\0')
        throw std::runtime_error("KELVO_E2E_SERVICE does not name the music service");
    m_binary = binary;
    m_data = sandbox().root + "/service-data";
    // The owner's account is made once per data folder: what an earlier service left would refuse it.
    std::filesystem::remove_all(m_data);
    // The login becomes part of the script text, so it must stay a plain shell word; the password
    // goes in as "$4" and reaches the command on stdin. The pipeline's exit status is that of
    // create-owner.
    admin(std::string("printf '%s\\n' \"$4\" | \"$0\" admin create-owner --data \"$1\" --login ") + house_owner_login
            + " --password-stdin",
        house_owner_password);
    admin("\"$0\" admin publish-house --data \"$1\" --manifest \"$2\" --music \"$3\"");
    start();
}

HouseService::~HouseService()
{
    // The process goes first, so that nothing is still using the folder when it is removed; the
    // error code keeps the destructor from throwing.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_data, ignored);
}

void HouseService::start()
{
    const std::string log = sandbox().root + "/service.log";
    // The launcher writes over the log without truncating it: an earlier service's "serving" line must not be
    // taken for this one's.
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
    m_process = ChildProcess::start(Launch { .argv = { m_binary, "serve", "--data", m_data, "--listen", m_listen },
        .unset_environment = {},
        .set_environment = {},
        .stdout_path = log,
        .stderr_path = log });
    // Polls for about five seconds: 100 rounds of 50 ms.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (read_file(log).find("serving ") != std::string::npos)
            return;
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the music service did not start: " + read_file(log));
}

void HouseService::stop() { m_process.reset(); }

void HouseService::reset_pin(const std::string& scope) const
{
    admin("\"$0\" admin reset-pin \"$4\" --data \"$1\"", scope);
}

void HouseService::confirm_order(const std::string& id) const
{
    admin("\"$0\" admin confirm-order \"$4\" --data \"$1\"", id);
}

Json HouseService::catalogue() const
{
    HttpClient http(10);
    auto answer = http.request("GET", m_base_url + "/catalog");
    if (answer.status != 200)
        throw std::runtime_error("GET /catalog answered " + std::to_string(answer.status) + ": " + answer.body);
    auto catalogue = parse_json(answer.body);
    if (!catalogue)
        throw std::runtime_error("GET /catalog answered no JSON: " + answer.body);
    return std::move(*catalogue);
}

void HouseService::admin(const std::string& script, const std::string& extra) const
{
    // With `sh -c`, the first argument after the script becomes "$0", so the order here fixes the
    // numbering.
    auto done = run_command(
        { "sh", "-c", script, m_binary, m_data, KELVO_HOUSE_MANIFEST, sandbox().resource_music(), extra }, 30s);
    if (!done || !done->status.exited || done->status.code != 0)
        throw std::runtime_error("`" + script + "` failed: " + (done ? done->out : std::string("no end")));
}

} // namespace kelvo::e2e
