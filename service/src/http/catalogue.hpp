#pragma once

// The public catalogue every player polls (GET /catalog).

#include "base/json.hpp"
#include "http/routes.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace kelvo::service::http {

Json catalogue_json(const Catalogue& catalogue);

// The answer as JSON text, and the same text compressed for the players that accept it.
struct CatalogueBodies {
    std::string json;
    std::string gzip;
};

// Every player polls the same answer: it is built (and compressed) once per change of the store and shared.
class CatalogueCache {
public:
    Result<std::shared_ptr<const CatalogueBodies>> bodies(Store& store);

private:
    std::mutex m_mutex;
    ChangeStamp m_stamp;
    std::shared_ptr<const CatalogueBodies> m_bodies;
};

void add_catalogue_routes(Routes& routes, CatalogueCache& cache);

} // namespace kelvo::service::http
