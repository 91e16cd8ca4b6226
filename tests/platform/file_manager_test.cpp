/*
 * Runs show_in_file_manager against a private session bus and a scripted xdg-open, and checks
 * which of them was reached and with what. The fixture builds a scratch folder, and each test then
 * arranges its surroundings through environment variables. A bus has to be started before PATH is
 * redirected, because start_private_bus puts the original search path back. The fake file manager
 * records calls while the main loop runs, and the script records its start in files.
 */
#include "platform/file_manager.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/web_process_environment.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using kelvo::platform::adopt;
using kelvo::platform::GErrorPtr;
using kelvo::platform::GObjectPtr;
using kelvo::platform::set_for_web_processes;
using kelvo::platform::show_in_file_manager;
using kelvo::platform::UserSetting;

// Runs the default main context (the host's main loop) until `done` holds. The deadline only keeps a broken run from
// hanging; nothing here depends on how fast anything happens.
bool run_main_loop_until(const std::function<bool()>& done)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        // The iteration does not block: a file written by a child process would not wake the loop,
        // so done() and the deadline are checked again after a short sleep.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager {
public:
    // The call is recorded before either answer is given, so a test can tell a refusal from never
    // having been asked.
    enum class Answer { Shows, Refuses };

    // The object is registered before the name is requested, so no caller can find the name with
    // nothing behind it. Calls are dispatched on the constructing thread's main context, so
    // on_call runs when that loop does.
    FakeFileManager(const char* bus_address, Answer answer)
        : m_answer(answer)
    {
        GErrorPtr error;
        m_connection = adopt(g_dbus_connection_new_for_address_sync(bus_address,
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
        if (!m_connection) {
            ADD_FAILURE() << error.get()->message;
            return;
        }
        m_node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable { &FakeFileManager::on_call, nullptr, nullptr, {} };
        m_registration = g_dbus_connection_register_object(m_connection.get(), "/org/freedesktop/FileManager1",
            m_node->interfaces[0], &vtable, this, nullptr, error.out());
        EXPECT_NE(m_registration, 0u) << (error ? error.get()->message : "");
        GVariant* reply = g_dbus_connection_call_sync(m_connection.get(), "org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
        if (!reply) {
            ADD_FAILURE() << error.get()->message;
            return;
        }
        guint32 outcome = 0;
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
        EXPECT_EQ(outcome, 1u) << "the name is not ours";
    }

    ~FakeFileManager()
    {
        // The constructor can return early, so each part is checked first. The registration holds
        // a bare pointer to this object and has to go before it does.
        if (m_registration)
            g_dbus_connection_unregister_object(m_connection.get(), m_registration);
        if (m_connection)
            g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
        if (m_node)
            g_dbus_node_info_unref(m_node);
    }

    int calls { 0 };
    std::vector<std::string> uris;
    std::string startup_id;

private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeFileManager*>(data);
        ++self->calls;
        EXPECT_STREQ(method, "ShowItems");
        const char** uris = nullptr;
        const char* startup_id = nullptr;
        // The array is newly allocated, but its strings and startup_id still belong to parameters.
        // They are copied into the members, and g_free releases the array alone.
        g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
        for (const char** uri = uris; uri && *uri; ++uri)
            self->uris.emplace_back(*uri);
        self->startup_id = startup_id;
        g_free(uris);
        // Both branches answer the invocation; left unanswered, the caller would wait for its
        // timeout. ShowItems returns nothing, hence the null value.
        if (self->m_answer == Answer::Shows)
            g_dbus_method_invocation_return_value(invocation, nullptr);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no window");
    }

    Answer m_answer;
    GObjectPtr<GDBusConnection> m_connection;
    GDBusNodeInfo* m_node { nullptr };
    guint m_registration { 0 };
};

class ShowInFileManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // PATH has to stay first, since start_private_bus reads it through m_saved.front().
        // DISPLAY is saved because taking a GTestDBus down unsets it together with the bus
        // address.
        for (const char* name : { "PATH", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY" }) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        char pattern[] = "/tmp/kelvo-fm-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        std::filesystem::create_directories(m_root + "/Мои песни");
        std::ofstream(track()) << "ID3";
        std::filesystem::create_directories(m_root + "/bin");
        std::filesystem::create_directories(m_root + "/empty");
        // Records the settings it was started with and its arguments, then gives the record of its arguments its
        // name in one step.
        std::string script = m_root + "/bin/xdg-open";
        // Without a colon, ${NAME-unset} prints "unset" for an absent variable but a blank line
        // for an empty one. The environment is written before the arguments, so it is complete
        // once the argument record exists. mv needs its full path because PATH holds just the
        // scratch bin folder.
        std::ofstream(script)
            << "#!/bin/sh\nprintf '%s\\n' \"${KELVO_TEST_WAS_UNSET-unset}\" \"${KELVO_TEST_WAS_SET-unset}\" > '"
            << environment_record() << "'\nprintf '%s\\n' \"$#\" \"$@\" > '" << m_root << "/args.part' && /bin/mv '"
            << m_root << "/args.part' '" << opened_record() << "'\n";
        ::chmod(script.c_str(), 0755);
    }

    void TearDown() override
    {
        // The bus goes down before the variables are restored: doing so unsets some of them, which
        // would undo the restoring.
        stop_private_bus();
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // A private session bus of this test's own; it replaces any the environment names.
    const char* start_private_bus()
    {
        // The daemon is found on the search path the test began with.
        if (const auto& path = m_saved.front().second)
            ::setenv("PATH", path->c_str(), 1);
        // No service folder is added, so this bus cannot start a real file manager by itself.
        m_bus = adopt(g_test_dbus_new(G_TEST_DBUS_NONE));
        // Also puts the new address in DBUS_SESSION_BUS_ADDRESS, where later session bus lookups
        // in this process find it. The string returned below belongs to m_bus and lasts until
        // stop_private_bus.
        g_test_dbus_up(m_bus.get());
        return g_test_dbus_get_bus_address(m_bus.get());
    }

    void stop_private_bus()
    {
        if (m_bus) {
            g_test_dbus_down(m_bus.get());
            m_bus.reset();
        }
    }

    void use_fake_xdg_open() { ::setenv("PATH", (m_root + "/bin").c_str(), 1); }
    void use_no_xdg_open() { ::setenv("PATH", (m_root + "/empty").c_str(), 1); }
    // Names a socket that does not exist. Unsetting the variable instead would let GLib look for a
    // session bus elsewhere.
    void use_no_session_bus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_root + "/no-bus").c_str(), 1); }

    std::string track() const { return m_root + "/Мои песни/трек 1.mp3"; }
    std::string track_uri() const
    {
        // The UTF-8 bytes are escaped one by one: "М" is D0 9C and becomes %D0%9C, and a blank
        // becomes %20. The slashes stay.
        return "file://" + m_root
            + "/%D0%9C%D0%BE%D0%B8%20%D0%BF%D0%B5%D1%81%D0%BD%D0%B8/%D1%82%D1%80%D0%B5%D0%BA%201.mp3";
    }
    std::string opened_record() const { return m_root + "/args"; }
    std::string environment_record() const { return m_root + "/environment"; }

    // What the fake xdg-open was started with, once it has run: the argument count, then each argument on a line.
    std::string wait_for_xdg_open()
    {
        // Running the loop here also lets a refusing FakeFileManager send its answer. After a
        // timeout the missing file reads as an empty text, so the caller's comparison fails too.
        EXPECT_TRUE(run_main_loop_until([&] { return std::filesystem::exists(opened_record()); }))
            << "xdg-open was not started";
        std::ifstream in(opened_record());
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    const std::string& root() const { return m_root; }

private:
    std::string m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
    GObjectPtr<GTestDBus> m_bus;
};

TEST_F(ShowInFileManager, TheFileManagerIsAskedToShowTheFileFromAnyThread)
{
    FakeFileManager file_manager(start_private_bus(), FakeFileManager::Answer::Shows);
    use_no_xdg_open();

    // The file commands run on a worker thread while the main thread holds the main loop, as in the host.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    // Starts as an error, so an ok answer can have come from the worker alone.
    kelvo::Result<void> answer = kelvo::make_error("not run");
    std::thread worker([&] { answer = show_in_file_manager(track()); });
    // Nobody runs the main context during the join, so the fake cannot reply yet: the call has to
    // return ok without waiting for that reply.
    worker.join();
    ASSERT_TRUE(answer.ok()) << answer.error();

    bool arrived = run_main_loop_until([&] { return file_manager.calls > 0; });
    // Released before the assertion, which would leave the test early and keep the context held.
    g_main_context_release(nullptr);
    ASSERT_TRUE(arrived) << "ShowItems never arrived";
    EXPECT_EQ(file_manager.calls, 1);
    EXPECT_EQ(file_manager.uris, std::vector<std::string> { track_uri() });
    EXPECT_EQ(file_manager.startup_id, "");
}

TEST_F(ShowInFileManager, WithoutAFileManagerThatShowsItTheFolderIsOpened)
{
    enum class Bus { NoFileManager, FileManagerRefuses };
    for (Bus bus : { Bus::NoFileManager, Bus::FileManagerRefuses }) {
        SCOPED_TRACE(bus == Bus::NoFileManager ? "nobody owns the name" : "the file manager answers an error");
        std::optional<FakeFileManager> file_manager;
        const char* address = start_private_bus();
        if (bus == Bus::FileManagerRefuses)
            file_manager.emplace(address, FakeFileManager::Answer::Refuses);
        use_fake_xdg_open();

        auto answer = show_in_file_manager(track());
        ASSERT_TRUE(answer.ok()) << answer.error();
        // One argument, the folder holding the track: the blank in its name has not split it in
        // two.
        EXPECT_EQ(wait_for_xdg_open(), "1\n" + root() + "/Мои песни\n");
        if (file_manager) {
            // The refusing file manager was asked about the track itself before the folder was
            // opened.
            EXPECT_EQ(file_manager->uris, std::vector<std::string> { track_uri() });
        }

        file_manager.reset();
        stop_private_bus();
        // Otherwise the next round would find this record at once and pass without a new start.
        std::filesystem::remove(opened_record());
    }
}

TEST_F(ShowInFileManager, WithoutASessionBusTheFolderIsOpenedAtOnce)
{
    use_no_session_bus();
    use_fake_xdg_open();
    auto answer = show_in_file_manager(track());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(wait_for_xdg_open(), "1\n" + root() + "/Мои песни\n");
}

TEST_F(ShowInFileManager, TheFolderOpensWithoutTheSettingsMadeForTheWebView)
{
    ::unsetenv("KELVO_TEST_WAS_UNSET");
    ::setenv("KELVO_TEST_WAS_SET", "the user's", 1);
    set_for_web_processes("KELVO_TEST_WAS_UNSET", "for the page", UserSetting::Replace);
    set_for_web_processes("KELVO_TEST_WAS_SET", "for the page", UserSetting::Replace);
    EXPECT_STREQ(std::getenv("KELVO_TEST_WAS_UNSET"), "for the page");
    EXPECT_STREQ(std::getenv("KELVO_TEST_WAS_SET"), "for the page");

    use_no_session_bus();
    use_fake_xdg_open();
    auto answer = show_in_file_manager(track());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(wait_for_xdg_open(), "1\n" + root() + "/Мои песни\n");
    std::ifstream in(environment_record());
    std::ostringstream environment;
    environment << in.rdbuf();
    // The script sees the state from before both settings: the first variable absent, the second
    // with its earlier value.
    EXPECT_EQ(environment.str(), "unset\nthe user's\n");

    ::unsetenv("KELVO_TEST_WAS_UNSET");
    ::unsetenv("KELVO_TEST_WAS_SET");
}

TEST_F(ShowInFileManager, WithNeitherBusNorXdgOpenTheSystemsTextIsAnswered)
{
    use_no_session_bus();
    use_no_xdg_open();
    auto answer = show_in_file_manager(track());
    ASSERT_FALSE(answer.ok());
    // With both ways closed the failure has to reach the caller; 2 is ENOENT.
    EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
}

} // namespace
