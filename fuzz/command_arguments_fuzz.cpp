// Feeds arbitrary names and argument objects to the bridge's decoding: it must never throw or crash, and every
// refusal must be one of the bridge's own texts.

#include "base/json.hpp"
#include "bridge/command_table.hpp"
#include "bridge/dialog_options.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 10> names { "import_tracks", "share_track", "export_track", "save_owner_session",
    "load_owner_session", "clear_owner_session", "window_chrome", "plugin:dialog|open", "plugin:dialog|save",
    "Import_tracks" };

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string name;
    if (data[0] < 0xf0) {
        name = names[data[0] % names.size()];
    } else {
        // A free-form name: up to the first NUL, the rest is the argument text.
        auto end = input.find('\0');
        name = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view {} : input.substr(end + 1);
    }
    auto args = kelvo::parse_json(input);
    if (!args)
        return 0;

    if (name == kelvo::bridge::open_dialog_operation) {
        auto options = kelvo::bridge::decode_open_dialog_options(*args);
        require(options.ok() || options.error().starts_with("invalid args `options`"));
        return 0;
    }
    if (name == kelvo::bridge::save_dialog_operation) {
        auto options = kelvo::bridge::decode_save_dialog_options(*args);
        require(options.ok() || options.error().starts_with("invalid args `options`"));
        return 0;
    }
    auto call = kelvo::bridge::decode_command(name, *args);
    if (call.ok()) {
        require(kelvo::bridge::command_name(call->id) == name);
        return 0;
    }
    bool known = kelvo::bridge::find_command(name).has_value();
    require(known ? call.error().starts_with("invalid args `") : call.error() == "Command " + name + " not found");
    (void)kelvo::dump_json(*args);
    return 0;
}
