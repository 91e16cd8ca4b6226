#pragma once

// The music service of this build, for the tests that need the real one: started on the service address the program
// was built with (the run script gives the tests a network of their own, so that address is theirs alone), with the
// house owner's account made and the demo house collection published.

#include "base/json.hpp"
#include "child_process.hpp"

#include <optional>
#include <string>

namespace kelvo::e2e {

// The house owner's account that HouseService makes.
inline constexpr const char* house_owner_login = "tarvine";
inline constexpr const char* house_owner_password = "a long enough password";

class HouseService {
public:
    // A fresh data folder with the owner and the house collection, served. Throws when the service cannot be had.
    HouseService();
    // Stops the service and removes its data, so the next one starts from nothing.
    ~HouseService();
    HouseService(const HouseService&) = delete;
    HouseService& operator=(const HouseService&) = delete;

    void start();
    void stop();

    // What the program calls its service: "http://127.0.0.1:<port>".
    const std::string& base_url() const { return m_base_url; }

    // `kelvo-service admin reset-pin SCOPE`: every PIN of the scope is void from now on.
    void reset_pin(const std::string& scope) const;

    // `kelvo-service admin confirm-order ID`: the test order is paid for, its plan starts.
    void confirm_order(const std::string& id) const;

    // GET /catalog as the service answers it now.
    Json catalogue() const;

private:
    // Runs `script` with sh: "$0" is the service, "$1" its data folder, "$2" the house manifest, "$3" the house
    // audio folder and "$4" `extra`.
    void admin(const std::string& script, const std::string& extra = {}) const;

    std::string m_binary;
    std::string m_data;
    std::string m_listen;
    std::string m_base_url;
    std::optional<ChildProcess> m_process;
};

} // namespace kelvo::e2e
