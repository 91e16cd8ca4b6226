#include "app/config.hpp"

// One host, two builds: the player (com.tarvine.kelvoplay) and the administrator application
// (com.tarvine.kelvoplay.admin), which differ only in this identifier.
#ifndef KELVO_APP_IDENTIFIER
#define KELVO_APP_IDENTIFIER "com.tarvine.kelvoplay"
#endif

namespace kelvo::app {

const Identity& identity()
{
    static constexpr Identity value {
        .identifier = KELVO_APP_IDENTIFIER,
        .product_name = "KELVO PLAY",
        .version = "0.2.9",
        .package_name = "kelvo-play",
        .description = "Tarvine local music player",
        .authors = "",
    };
    return value;
}

} // namespace kelvo::app
