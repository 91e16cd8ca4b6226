#pragma once

// The media player on the session bus through GDBus: the MPRIS 2 root and player interfaces at
// /org/mpris/MediaPlayer2 under the name org.mpris.MediaPlayer2.<suffix>.

#include "platform/media_player.hpp"

#include <gio/gio.h>
#include <memory>

namespace kelvo::platform {

// Registers the object and asks for the name on `connection`; nothing when the object cannot be registered.
std::unique_ptr<MediaPlayer> publish_mpris_player(
    GDBusConnection* connection, const MediaPlayerIdentity& identity, MediaPlayerHooks hooks);

} // namespace kelvo::platform
