#include "app/config.hpp"
#include "base/build_info.hpp"

// One host, two builds: the player and the administrator application, which differ only in this identifier.
// The administrator build is compiled with KELVO_ADMIN_BUILD.

namespace kelvo::app {

const Identity& identity()
{
    static constexpr Identity value {
#ifdef KELVO_ADMIN_BUILD
        .identifier = build::admin_identifier,
#else
        .identifier = build::player_identifier,
#endif
        .product_name = build::product_name,
        .version = build::version,
        .package_name = "kelvo-play",
#ifdef KELVO_ADMIN_BUILD
        .program_name = "kelvo-play-admin",
#else
        .program_name = "kelvo-play",
#endif
#ifdef KELVO_ADMIN_BUILD
        .media_player_name = "kelvoplay.admin",
#else
        .media_player_name = "kelvoplay",
#endif
    };
    return value;
}

} // namespace kelvo::app
