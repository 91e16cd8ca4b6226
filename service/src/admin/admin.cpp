#include "admin/admin.hpp"

#include <iostream>

namespace kelvo::service::admin {

int run(std::span<const std::string_view>, std::ostream&, std::ostream& err)
{
    err << "kelvo-service: the admin commands are not available in this build yet\n";
    return 2;
}

} // namespace kelvo::service::admin
