/*
 * Publishes a media player on D-Bus under the MPRIS interfaces, so that desktop controls can show
 * and steer it. publish_mpris_player() registers one object with two interfaces and then asks for
 * the bus name. Calls and property writes from clients become MediaCall values and go to the
 * application's hook, whose refusal becomes a D-Bus error. State flows the other way: the
 * application passes its properties to update(), which keeps them for later reads and signals the
 * differences. A client's write therefore never changes the stored properties directly; it shows
 * only once the application calls update().
 */
#include "platform/linux/media_player.hpp"

#include "platform/linux/gobject_ptr.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::platform {

namespace {

constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
// The path MPRIS reserves for saying that there is no current track.
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// GDBus checks incoming calls against this description before the callbacks run: unknown members,
// wrong argument types and writes to read-only properties are refused there. The callbacks rely on
// it when they unpack values, so a signature changed here must change there too.
constexpr const char* introspection = R"xml(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)xml";

struct UnrefNodeInfo {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
struct UnrefVariant {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct UnownName {
    void operator()(guint owner) const { g_bus_unown_name(owner); }
};
using NodeInfoPtr = UniqueHandle<GDBusNodeInfo*, UnrefNodeInfo>;
using VariantPtr = UniqueHandle<GVariant*, UnrefVariant>;
using BusNameOwner = UniqueHandle<guint, UnownName>;

// Turns the floating reference of a newly made GVariant into one the pointer owns. For a value
// that is no longer floating this would add a second reference that nobody drops, so pass only new
// ones.
VariantPtr owned(GVariant* value) { return VariantPtr(g_variant_ref_sink(value)); }

// Returns a floating value, which the builder or the D-Bus reply it is handed to takes over. An
// empty list gives an empty array, still of string array type.
GVariant* string_array(const std::vector<std::string>& items)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& item : items)
        g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
}

// Builds the track's dictionary as a floating value. Title, artist and album are present for a
// valid track even when empty, whereas an unknown length or URL is left out.
GVariant* metadata_value(const MediaMetadata& metadata)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // GVariant accepts only well-formed object paths, such as "/track/1" but not "track/1".
    // Without a valid one the whole track counts as absent, and its title and other fields are not
    // sent.
    if (metadata.track_path.empty() || !g_variant_is_object_path(metadata.track_path.c_str())) {
        g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(no_track));
        return g_variant_builder_end(&builder);
    }
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(metadata.track_path.c_str()));
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(metadata.title.c_str()));
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", string_array(metadata.artists));
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(metadata.album.c_str()));
    if (metadata.length_us > 0)
        g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(metadata.length_us));
    if (!metadata.url.empty())
        g_variant_builder_add(&builder, "{sv}", "xesam:url", g_variant_new_string(metadata.url.c_str()));
    return g_variant_builder_end(&builder);
}

// The player interface's properties that change with the player, in a fixed order. Position is left out: it moves
// all the time and is announced only by Seeked.
std::vector<std::pair<const char*, VariantPtr>> changing_values(const MediaPlayerProperties& properties)
{
    // Each value is owned by the vector, so callers that keep one longer must take their own
    // reference. update() compares two of these vectors by index, so no entry may be added
    // conditionally.
    std::vector<std::pair<const char*, VariantPtr>> values;
    values.emplace_back("PlaybackStatus", owned(g_variant_new_string(properties.playback_status.c_str())));
    values.emplace_back("LoopStatus", owned(g_variant_new_string(properties.loop_status.c_str())));
    values.emplace_back("Shuffle", owned(g_variant_new_boolean(properties.shuffle)));
    values.emplace_back("Metadata", owned(metadata_value(properties.metadata)));
    values.emplace_back("Volume", owned(g_variant_new_double(properties.volume)));
    values.emplace_back("CanGoNext", owned(g_variant_new_boolean(properties.can_go_next)));
    values.emplace_back("CanGoPrevious", owned(g_variant_new_boolean(properties.can_go_previous)));
    values.emplace_back("CanPlay", owned(g_variant_new_boolean(properties.can_play)));
    values.emplace_back("CanPause", owned(g_variant_new_boolean(properties.can_pause)));
    values.emplace_back("CanSeek", owned(g_variant_new_boolean(properties.can_seek)));
    return values;
}

// One object registered on a connection, unregistered when this goes.
class ObjectRegistration {
public:
    // Holds its own reference to the connection, so the connection is still there when the
    // destructor unregisters the id.
    ObjectRegistration(GDBusConnection* connection, guint id)
        : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
        , m_id(id)
    {
    }
    // A copy would unregister the same id twice.
    ObjectRegistration(const ObjectRegistration&) = delete;
    ObjectRegistration& operator=(const ObjectRegistration&) = delete;
    ~ObjectRegistration() { g_dbus_connection_unregister_object(m_connection.get(), m_id); }

private:
    GObjectPtr<GDBusConnection> m_connection;
    guint m_id;
};

// GDBus holds a raw pointer to this object from publish() until the registrations go, so it must
// stay at one address. Its callbacks run in the main context that was the thread's default when
// publish() was called.
class MprisPlayer final : public MediaPlayer {
public:
    MprisPlayer(GDBusConnection* connection, MediaPlayerIdentity identity, MediaPlayerHooks hooks)
        : m_connection(G_DBUS_CONNECTION(g_object_ref(connection)))
        , m_identity(std::move(identity))
        , m_hooks(std::move(hooks))
    {
    }

    // Registers both interfaces and asks for the bus name; false when the object cannot be registered.
    bool publish()
    {
        m_node = NodeInfoPtr(g_dbus_node_info_new_for_xml(introspection, nullptr));
        if (!m_node)
            return false;
        static const GDBusInterfaceVTable vtable { on_method_call, on_get_property, on_set_property, {} };
        // Each interface needs its own registration, though both share the path and the callbacks.
        // If the second fails, the first is undone when the caller destroys the player.
        for (const char* name : { root_interface, player_interface }) {
            GErrorPtr error;
            guint id = g_dbus_connection_register_object(m_connection.get(), object_path,
                g_dbus_node_info_lookup_interface(m_node.get(), name), &vtable, this, nullptr, error.out());
            if (id == 0) {
                std::fprintf(stderr, "cannot publish the media player: %s\n", error ? error.get()->message : name);
                return false;
            }
            m_registrations.push_back(std::make_unique<ObjectRegistration>(m_connection.get(), id));
        }
        // The name is asked for only after both interfaces are in place, so a client that sees it
        // appear finds a working object. Clients recognise players by the prefix. No callbacks are
        // given, so true does not mean the name was obtained: if another process owns it, this
        // request waits in the queue.
        const std::string bus_name = "org.mpris.MediaPlayer2." + m_identity.bus_suffix;
        m_name = BusNameOwner(g_bus_own_name_on_connection(
            m_connection.get(), bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr));
        return true;
    }

    // Compares the new properties with the stored ones and sends one PropertiesChanged signal with
    // just the differences. The first call sends all ten values, even those equal to the defaults.
    void update(const MediaPlayerProperties& properties) override
    {
        // Taken before m_properties is overwritten below; afterwards there would be nothing to
        // compare with.
        auto before = changing_values(m_properties);
        auto after = changing_values(properties);
        m_properties = properties;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
        bool any = false;
        for (std::size_t i = 0; i < after.size(); ++i) {
            // Values are compared by content. If only the volume goes from 0.5 to 0.8, only the
            // entry at index 4 differs and the signal carries "Volume" alone.
            if (!m_announced || !g_variant_equal(before[i].second.get(), after[i].second.get())) {
                g_variant_builder_add(&changed, "{sv}", after[i].first, after[i].second.get());
                any = true;
            }
        }
        m_announced = true;
        if (!any) {
            // An unused builder still holds memory; in the other branch g_variant_new() consumes
            // it.
            g_variant_builder_clear(&changed);
            return;
        }
        // The stored properties are already the new ones, so a client that reads back on this
        // signal gets matching values. The null builder fills the list of invalidated names with
        // an empty array, since changed values are always sent along. The null destination
        // broadcasts the signal.
        g_dbus_connection_emit_signal(m_connection.get(), nullptr, object_path, "org.freedesktop.DBus.Properties",
            "PropertiesChanged", g_variant_new("(sa{sv}as)", player_interface, &changed, nullptr), nullptr);
    }

    void seeked(std::int64_t position_us) override
    {
        // The position is in microseconds, so 90 seconds is sent as 90000000. Clients work out the
        // position themselves between these signals, so a jump must be announced here.
        g_dbus_connection_emit_signal(m_connection.get(), nullptr, object_path, player_interface, "Seeked",
            g_variant_new("(x)", position_us), nullptr);
    }

private:
    // Translates a method name and its arguments into a MediaCall, or nothing for an unknown name.
    // The interface is not looked at, which works because the two interfaces share no method name.
    std::optional<MediaCall> call_of(const char* method, GVariant* parameters) const
    {
        static constexpr std::pair<const char*, MediaAction> actions[] {
            { "Raise", MediaAction::Raise },
            { "Quit", MediaAction::Quit },
            { "PlayPause", MediaAction::PlayPause },
            { "Play", MediaAction::Play },
            { "Pause", MediaAction::Pause },
            { "Stop", MediaAction::Stop },
            { "Next", MediaAction::Next },
            { "Previous", MediaAction::Previous },
        };
        // Makes the comparisons below look at the text; two plain char pointers would be compared
        // by address.
        const std::string_view name = method;
        for (const auto& [candidate, action] : actions) {
            if (name == candidate)
                return MediaCall(action);
        }
        if (name == "Seek") {
            gint64 offset = 0;
            g_variant_get(parameters, "(x)", &offset);
            return MediaCall(MediaSeek { offset });
        }
        if (name == "SetPosition") {
            const char* track = nullptr;
            gint64 position = 0;
            // The "&" borrows the string from the parameters without copying it, so the pointer is
            // good only as long as they are. OpenUri below does the same.
            g_variant_get(parameters, "(&ox)", &track, &position);
            return MediaCall(MediaSetPosition { track, position });
        }
        if (name == "OpenUri") {
            const char* uri = nullptr;
            g_variant_get(parameters, "(&s)", &uri);
            return MediaCall(MediaOpenUri { uri });
        }
        return std::nullopt;
    }

    // Runs a call through the application; false with `error` set when it refused.
    bool answer(const MediaCall& call, GError** error) const
    {
        auto result = m_hooks.call(call);
        if (result)
            return true;
        // Clients can tell only two kinds of refusal apart: something not found, and everything
        // else, reported as invalid arguments. The application's message goes along unchanged.
        g_set_error_literal(error, G_DBUS_ERROR,
            result.error_kind() == ErrorKind::not_found ? G_DBUS_ERROR_FILE_NOT_FOUND : G_DBUS_ERROR_INVALID_ARGS,
            result.error().c_str());
        return false;
    }

    // Returns a value whose reference passes to GDBus, or null for an unknown name, which
    // on_get_property() turns into an error.
    GVariant* property(const char* interface, std::string_view name) const
    {
        if (std::string_view(interface) == root_interface) {
            if (name == "CanQuit" || name == "CanRaise")
                return g_variant_new_boolean(TRUE);
            if (name == "HasTrackList")
                return g_variant_new_boolean(FALSE);
            if (name == "Identity")
                return g_variant_new_string(m_identity.identity.c_str());
            if (name == "DesktopEntry")
                return g_variant_new_string(m_identity.desktop_entry.c_str());
            if (name == "SupportedUriSchemes")
                return string_array(m_identity.uri_schemes);
            if (name == "SupportedMimeTypes")
                return string_array(m_identity.mime_types);
            return nullptr;
        }
        // Asked from the application at each read because no stored copy would stay right; without
        // a hook it is 0.
        if (name == "Position")
            return g_variant_new_int64(m_hooks.position_us ? m_hooks.position_us() : 0);
        // Equal minimum and maximum tell clients that the speed cannot be changed, in line with
        // on_set_property(), which accepts only 1.0.
        if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate")
            return g_variant_new_double(1.0);
        if (name == "CanControl")
            return g_variant_new_boolean(TRUE);
        for (auto& [candidate, value] : changing_values(m_properties)) {
            // The vector releases its values when this returns, so the caller needs a reference of
            // its own.
            if (name == candidate)
                return g_variant_ref(value.get());
        }
        return nullptr;
    }

    // Sends exactly one reply on each path, which D-Bus callers wait for; each of the return
    // functions also consumes the invocation, so it must not be used afterwards.
    static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<MprisPlayer*>(data);
        auto call = self->call_of(method, parameters);
        GErrorPtr error;
        if (!call) {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
        } else if (self->answer(*call, error.out())) {
            // A null value stands for an empty reply, which fits because no method in the
            // description has an output argument.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_dbus_method_invocation_return_gerror(invocation, error.get());
        }
    }

    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* interface,
        const char* name, GError** error, gpointer data)
    {
        GVariant* value = static_cast<MprisPlayer*>(data)->property(interface, name);
        if (!value)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return value;
    }

    // Passes a write on as a request and reports whether the application took it. Nothing is
    // stored here, so reads keep giving the old value until update() brings the new one.
    static gboolean on_set_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
        GVariant* value, GError** error, gpointer data)
    {
        auto* self = static_cast<MprisPlayer*>(data);
        const std::string_view property = name;
        if (property == "LoopStatus")
            return self->answer(MediaSetLoopStatus { g_variant_get_string(value, nullptr) }, error);
        if (property == "Shuffle")
            return self->answer(MediaSetShuffle { g_variant_get_boolean(value) != FALSE }, error);
        if (property == "Volume")
            return self->answer(MediaSetVolume { g_variant_get_double(value) }, error);
        if (property == "Rate") {
            // Only the normal rate is offered; setting it changes nothing.
            if (g_variant_get_double(value) == 1.0)
                return TRUE;
            g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "only the rate 1.0 is offered");
            return FALSE;
        }
        // A fallback for names without a branch above; GDBus itself already refuses those the
        // description marks as read-only.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "the property %s is read-only", name);
        return FALSE;
    }

    GObjectPtr<GDBusConnection> m_connection;
    MediaPlayerIdentity m_identity;
    MediaPlayerHooks m_hooks;
    MediaPlayerProperties m_properties;
    // False until the first update(), so that the default properties are not taken for values
    // clients have already been sent.
    bool m_announced { false };
    NodeInfoPtr m_node;
    // Released first, so no call arrives for a player being torn down.
    std::vector<std::unique_ptr<ObjectRegistration>> m_registrations;
    // Members are destroyed from last to first: the name is given up, then the objects are
    // unregistered, and only then do the hooks and properties that the callbacks read go away.
    // Keep these two below them.
    BusNameOwner m_name;
};

} // namespace

// Returns null without a connection or when an interface cannot be registered, so callers must be
// ready to run without a player. Destroying the returned object withdraws it from the bus.
std::unique_ptr<MediaPlayer> publish_mpris_player(
    GDBusConnection* connection, const MediaPlayerIdentity& identity, MediaPlayerHooks hooks)
{
    if (!connection)
        return nullptr;
    auto player = std::make_unique<MprisPlayer>(connection, identity, std::move(hooks));
    if (!player->publish())
        return nullptr;
    return player;
}

} // namespace kelvo::platform
