/*
 * Links the page's player with the desktop's media controls. The last report and the time it
 * arrived are the shared state: properties, positions and the answer to each bus call are worked
 * out from them. Requests are queued until the first report.
 */
#include "desktop/desktop_controls.hpp"

#include <utility>

namespace kelvo::desktop {

DesktopControls::DesktopControls(Send send, Clock clock)
    : m_send(std::move(send))
    , m_clock(std::move(clock))
    , m_reported_at(m_clock())
{
}

void DesktopControls::publish(std::unique_ptr<platform::MediaPlayer> player)
{
    m_player = std::move(player);
    if (m_player)
        m_player->update(media_properties(m_report));
}

void DesktopControls::report(PlayerReport report)
{
    m_report = std::move(report);
    m_reported_at = m_clock();
    if (m_player) {
        m_player->update(media_properties(m_report));
        // The report has only just come, so no time is added to its position.
        if (m_report.seeked && m_report.track)
            m_player->seeked(position_now_us(m_report, {}));
    }
    if (!m_page_listens) {
        m_page_listens = true;
        // The queue is swapped out first, so a request made while these are sent cannot disturb
        // the loop.
        auto waiting = std::exchange(m_waiting, {});
        for (auto& request : waiting)
            m_send(request);
    }
}

Result<void> DesktopControls::call(const platform::MediaCall& call)
{
    // An empty request means the call is accepted and does nothing.
    auto request = KELVO_TRY(page_request(call, m_report, position_us()));
    if (request)
        send(std::move(*request));
    return {};
}

void DesktopControls::open_files(const std::vector<std::string>& paths, bool play)
{
    if (!paths.empty())
        send(open_files_request(paths, play));
}

std::int64_t DesktopControls::position_us() const { return position_now_us(m_report, m_clock() - m_reported_at); }

void DesktopControls::send(Json request)
{
    if (m_page_listens)
        m_send(request);
    else
        m_waiting.push_back(std::move(request));
}

} // namespace kelvo::desktop
