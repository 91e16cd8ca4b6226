#pragma once

// The player's place on the desktop between two reports of the page: the media player it shows on the session bus,
// the requests that wait until the page listens, and the position that moves on while it plays.

#include "desktop/media_controls.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kelvo::desktop {

class DesktopControls {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Hands one request to the page (as a host event).
    using Send = std::function<void(const Json& request)>;

    explicit DesktopControls(Send send, Clock clock = std::chrono::steady_clock::now);

    // The media player the shell published (none without a session bus); it shows the last report at once.
    void publish(std::unique_ptr<platform::MediaPlayer> player);

    // A report of the page. The first also says the page listens: requests held until then go to it, in order.
    void report(PlayerReport report);

    // A call from the bus, other than Raise and Quit: sent on to the page, ignored, or refused with an error.
    Result<void> call(const platform::MediaCall& call);

    // Files given to the program: the page imports them and, with `play`, plays the first.
    void open_files(const std::vector<std::string>& paths, bool play);

    std::int64_t position_us() const;

private:
    void send(Json request);

    Send m_send;
    Clock m_clock;
    std::unique_ptr<platform::MediaPlayer> m_player;
    PlayerReport m_report;
    std::chrono::steady_clock::time_point m_reported_at;
    bool m_page_listens { false };
    std::vector<Json> m_waiting;
};

} // namespace kelvo::desktop
