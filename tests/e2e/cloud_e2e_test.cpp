// The real program with its music service: the house collection the service publishes appears in the window, and
// stays once the service is gone. The run script gives the tests a network of their own, so the program's service
// address is the tests' alone.

#include "child_process.hpp"
#include "host_harness.hpp"
#include "house_service.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kelvo;
using namespace kelvo::e2e;

namespace {

// The titles the page lists in the house view and what its status line says, once it lists `count` rows.
constexpr const char* house_view = R"js(
const rows = () => [...document.querySelectorAll('.tracks .track .track-title')].map((title) => title.firstChild.textContent);
await waitFor(() => rows().length === args[0], 20000);
const status = document.querySelector('aside.side .local');
return { titles: rows(), status: status.firstChild.nextSibling.textContent };
)js";

// The catalogue and the offline cache this test leaves in the program's storage would fill the library of every
// later test: the storage goes with the test.
class ForgetsTheStorage {
public:
    ForgetsTheStorage() { forget(); }
    ~ForgetsTheStorage() { forget(); }
    ForgetsTheStorage(const ForgetsTheStorage&) = delete;
    ForgetsTheStorage& operator=(const ForgetsTheStorage&) = delete;

private:
    static void forget()
    {
        std::error_code ignored;
        std::filesystem::remove_all(sandbox().data_home + "/com.tarvine.kelvoplay/webview", ignored);
        std::filesystem::remove_all(sandbox().root + "/cache/com.tarvine.kelvoplay/webview", ignored);
    }
};

std::vector<std::string> sorted(std::vector<std::string> titles)
{
    std::sort(titles.begin(), titles.end());
    return titles;
}

} // namespace

TEST(CloudCatalogue, TheHouseCollectionAppearsWhileTheServiceRunsAndStaysAfter)
{
    if (std::getenv("KELVO_E2E_PRIVATE_NETWORK") == nullptr)
        GTEST_SKIP() << "needs a network of its own (run-host-tests.sh makes one when it may create namespaces)";
    const auto manifest = parse_json(read_file(KELVO_HOUSE_MANIFEST));
    ASSERT_TRUE(manifest && manifest->is_array()) << "the built-in catalogue does not read";
    std::vector<std::string> house;
    for (const auto& entry : *manifest)
        house.push_back(entry.at("title").get<std::string>());

    ForgetsTheStorage storage;
    HouseService service;
    {
        Host online;
        online.wait_until_mounted();
        auto shown = online.page(house_view, Json::array({ house.size() }));
        EXPECT_EQ(sorted(shown.at("titles").get<std::vector<std::string>>()), sorted(house)) << shown.dump();
        EXPECT_EQ(shown.at("status"), "Сервер подключён");
        // The prefetch keeps every house track for offline listening before the window closes.
        auto notice = online.page(R"js(
return waitFor(() => document.querySelector('.toast span')?.textContent ?? null, 20000);
)js");
        EXPECT_EQ(notice, "Tarvine: сохранено для офлайн " + std::to_string(house.size()) + " треков");
        online.close();
    }
    service.stop();
    Host offline;
    offline.wait_until_mounted();
    auto shown = offline.page(house_view, Json::array({ house.size() }));
    EXPECT_EQ(sorted(shown.at("titles").get<std::vector<std::string>>()), sorted(house)) << shown.dump();
    EXPECT_EQ(shown.at("status"), "Локальная библиотека");
    auto playing = offline.page(R"js(
document.querySelector('.tracks .track .track-title').click();
const audio = document.querySelector('audio');
const played = await waitFor(() => audio.currentTime > 0.3, 10000);
return { played, source: audio.src.slice(0, 5) };
)js");
    EXPECT_EQ(playing.at("played"), true) << playing.dump();
    EXPECT_EQ(playing.at("source"), "blob:") << "a house track plays from the offline cache";
    offline.close();
}
