#include "assets/asset_scope.hpp"

#include "assets/asset_request.hpp"

#include <algorithm>

namespace kelvo::assets {

static Error refusal(std::string_view text)
{
    return make_error(text == not_found_text ? ErrorKind::not_found : ErrorKind::permission, std::string(text));
}

static bool lies_under_any(std::string_view path, const std::vector<std::string>& roots)
{
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) { return lies_under(path, root); });
}

Result<platform::OpenedFile> open_scoped_asset(
    const std::string& decoded_path, const std::vector<std::string>& scope_roots)
{
    std::vector<std::string> given_roots;
    std::vector<std::string> canonical_roots;
    for (const std::string& root : scope_roots) {
        if (!is_plain_absolute_path(root))
            continue;
        auto canonical = platform::canonical_path(root);
        if (!canonical)
            continue;
        given_roots.push_back(root);
        canonical_roots.push_back(std::move(canonical.value()));
    }
    if (canonical_roots.empty() || !is_plain_absolute_path(decoded_path))
        return refusal(forbidden_text);

    auto opened = platform::open_for_reading(decoded_path);
    if (!opened) {
        // Only the spelling is known here. "Not found" is told only for a spelling inside a scope folder;
        // everywhere else the answer does not depend on whether the file exists.
        bool spelled_inside
            = lies_under_any(decoded_path, given_roots) || lies_under_any(decoded_path, canonical_roots);
        return refusal(spelled_inside ? not_found_text : forbidden_text);
    }
    if (!opened->regular || !lies_under_any(opened->canonical_path, canonical_roots))
        return refusal(forbidden_text);
    return opened;
}

} // namespace kelvo::assets
