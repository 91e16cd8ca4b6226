// kelvo-service: the music service behind the player's cloud features.
//
//   kelvo-service [serve] [--listen HOST:PORT] [--data DIR] [--database URI] [--allow-origin ORIGIN]...
//                 [--trusted-proxy ADDRESS]...
//   kelvo-service admin ...

#include "admin/admin.hpp"
#include "audio/audio_files.hpp"
#include "clock.hpp"
#include "data_folder.hpp"
#include "housekeeping.hpp"
#include "http/cors.hpp"
#include "http/server.hpp"
#include "store/postgres.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelvo::make_error;
using kelvo::Result;

// Exit status for a command line that cannot be used, also given when no default data folder can
// be found. Failures after that point, such as opening the store, binding or running, end with 1.
constexpr int usage_failure = 2;

constexpr std::string_view usage_text
    = "usage: kelvo-service [serve] [--listen HOST:PORT] [--data DIR] [--database URI] [--allow-origin ORIGIN]...\n"
      "                     [--trusted-proxy ADDRESS]...\n"
      "       kelvo-service admin COMMAND [--data DIR] [--database URI] ...\n"
      "\n"
      "  --listen HOST:PORT     address to serve on (default 127.0.0.1:8787)\n"
      "  --data DIR             data folder (default $XDG_DATA_HOME/kelvo-service); its audio/ is shared by every\n"
      "                         instance that uses the same database\n"
      "  --database URI         a PostgreSQL database (postgresql://… or postgres://…) instead of the SQLite file\n"
      "                         in the data folder\n"
      "  --allow-origin ORIGIN  page origin allowed to call the service; repeatable (default app://localhost)\n"
      "  --trusted-proxy ADDRESS\n"
      "                         a proxy in front (e.g. nginx at 127.0.0.1): from that peer only, the last\n"
      "                         X-Forwarded-For hop is the client's address for throttling; repeatable\n";

struct ServeOptions {
    std::string host { "127.0.0.1" };
    int port { 8787 };
    // Unset makes serve() ask default_data_folder().
    std::optional<fs::path> data;
    std::optional<std::string> database; // a PostgreSQL connection URI; never printed, it may hold a password
    // Empty until read_serve_options() has gone through the arguments, which then fills in the
    // default if none was named.
    std::vector<std::string> allowed_origins;
    kelvo::service::http::TrustedProxies trusted_proxies;
};

int usage_error(std::string_view message)
{
    std::cerr << "kelvo-service: " << message << "\n\n" << usage_text;
    return usage_failure;
}

std::optional<int> port_number(std::string_view text)
{
    // These checks come before std::stoi, which throws on text without a number and would accept a
    // sign or trailing letters. Five digits give at most 99999, so the conversion cannot overflow,
    // and the range check below refuses a value such as 70000.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int port = std::stoi(std::string(text));
    return port <= 65535 ? std::optional(port) : std::nullopt;
}

// Reads the serve options; answers the message of a usage error.
std::optional<std::string> read_serve_options(const std::vector<std::string_view>& args, ServeOptions& options)
{
    // Gathered as text and parsed together after the loop, so a bad address is reported only once
    // the other arguments have been read without a problem.
    std::vector<std::string> proxies;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto arg = args[i];
        if (arg != "--listen" && arg != "--data" && arg != "--database" && arg != "--allow-origin"
            && arg != "--trusted-proxy")
            return "unknown argument: " + std::string(arg);
        if (i + 1 >= args.size())
            return std::string(arg) + " needs a value";
        // Stepping over the value here keeps it from being read as an option, even when it looks
        // like one: "--data --listen" names a folder called "--listen".
        const auto value = args[++i];
        if (arg == "--listen") {
            // The last colon divides host from port: "localhost:9000" gives "localhost" and 9000.
            // Text without a colon has no port and is refused, and so is ":9000", which has no
            // host.
            const auto colon = value.rfind(':');
            const auto port = colon == std::string_view::npos ? std::nullopt : port_number(value.substr(colon + 1));
            if (colon == 0 || !port)
                return "--listen takes HOST:PORT, e.g. 127.0.0.1:8787";
            options.host = std::string(value.substr(0, colon));
            options.port = *port;
        } else if (arg == "--data") {
            if (value.empty())
                return "--data needs a folder";
            options.data = fs::path(value);
        } else if (arg == "--database") {
            if (!kelvo::service::postgres::is_connection_uri(value))
                return "--database takes a PostgreSQL URI: postgresql://… or postgres://…";
            // A repeated --listen or --data replaces the earlier value, but a second database is
            // refused rather than silently choosing which data is served.
            if (options.database)
                return "--database is given twice";
            options.database = std::string(value);
        } else if (arg == "--trusted-proxy") {
            proxies.emplace_back(value);
        } else {
            // "*" is the CORS wildcard, and "null" is what browsers send for opaque origins such
            // as sandboxed frames, so neither names one page origin.
            if (value.empty() || value == "*" || value == "null")
                return "--allow-origin takes one exact origin, e.g. app://localhost";
            options.allowed_origins.emplace_back(value);
        }
    }
    // The default stands in only when no origin was given: naming one replaces it, so a caller who
    // wants both must list both.
    if (options.allowed_origins.empty())
        options.allowed_origins.emplace_back(kelvo::service::http::default_allowed_origin);
    auto trusted = kelvo::service::http::TrustedProxies::from(proxies);
    if (!trusted.ok())
        return "--trusted-proxy takes an IP address, e.g. 127.0.0.1: " + trusted.error();
    options.trusted_proxies = std::move(trusted).value();
    return std::nullopt;
}

// Opens the store and the audio folder and tidies them before binding, so a failure there ends the
// run before a port is taken. The server and the sweeper are handed the store and the audio, so
// they are declared later and destroyed first.
int serve(const ServeOptions& options)
{
    using kelvo::service::default_data_folder;
    auto folder = options.data ? Result<fs::path>(*options.data) : default_data_folder();
    if (!folder.ok())
        return usage_error(folder.error());
    auto store = kelvo::service::open_data_store(*folder, options.database);
    if (!store.ok()) {
        std::cerr << "kelvo-service: " << store.error() << '\n';
        return 1;
    }
    auto audio = kelvo::service::AudioFiles::open(*folder / kelvo::service::audio_folder_name);
    if (!audio.ok()) {
        std::cerr << "kelvo-service: " << audio.error() << '\n';
        return 1;
    }

    if (auto tidied = kelvo::service::tidy_at_start(**store, *audio, kelvo::service::now_seconds()); !tidied.ok()) {
        std::cerr << "kelvo-service: " << tidied.error() << '\n';
        return 1;
    }

    // SIGINT and SIGTERM are taken by a waiting thread, which stops the server; nothing runs in a handler.
    // SIGUSR1 only wakes that thread when the server ends by itself.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);
    // Blocked before the sweeper and the waiting thread are created, because a new thread inherits
    // the mask of its creator and sigwait() needs the signals blocked. A thread with SIGTERM
    // unblocked could receive it with its default action, ending the process without
    // server.stop().
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    kelvo::service::http::Server server(
        **store, *audio, { .allowed_origins = options.allowed_origins, .trusted_proxies = options.trusted_proxies });
    auto port = server.bind(options.host, options.port);
    if (!port.ok()) {
        std::cerr << "kelvo-service: " << port.error() << '\n';
        return 1;
    }
    // Shows the port bind() answered, and says only that a PostgreSQL database is used, since its
    // URI may hold a password.
    std::cout << "kelvo-service: serving http://" << options.host << ':' << *port << " with data in "
              << folder->string() << (options.database ? " and a PostgreSQL database" : "") << std::endl;

    kelvo::service::ExpirySweeper sweeper(**store, *audio, std::chrono::minutes(1));
    // The thread holds a reference to the server, so it must be joined before serve() returns.
    std::thread signal_waiter([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    });
    auto served = server.run();
    // If run() ended by itself, the thread still waits in sigwait(): SIGUSR1 wakes it, it calls
    // stop(), and the join can return. If SIGINT or SIGTERM ended the run, the thread has already
    // left sigwait() and the blocked signal does nothing. Both steps come before the result is
    // looked at, because destroying an unjoined std::thread terminates the process.
    pthread_kill(signal_waiter.native_handle(), SIGUSR1);
    signal_waiter.join();
    if (!served.ok()) {
        std::cerr << "kelvo-service: " << served.error() << '\n';
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument: "serve --help" reaches read_serve_options()
    // and is refused as unknown.
    if (!args.empty() && (args.front() == "--help" || args.front() == "-h")) {
        std::cout << usage_text;
        return 0;
    }
    if (!args.empty() && args.front() == "admin")
        return kelvo::service::admin::run(std::span(args).subspan(1), std::cin, std::cout, std::cerr);
    // The word "serve" is optional, so a first argument starting with "--" is already an option,
    // and no arguments at all serve with the defaults.
    if (!args.empty() && args.front() == "serve")
        args.erase(args.begin());
    else if (!args.empty() && !args.front().starts_with("--"))
        return usage_error("unknown command: " + std::string(args.front()));

    ServeOptions options;
    if (auto problem = read_serve_options(args, options))
        return usage_error(*problem);
    return serve(options);
}
