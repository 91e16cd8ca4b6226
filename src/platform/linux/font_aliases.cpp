/*
 * Asks fontconfig which family it would really use for each requested one and gathers those that
 * come back under another name. From these it builds a small configuration, stores it in the cache
 * folder and names it in FONTCONFIG_FILE. The configuration in force is looked up before that
 * variable is set, because the new file has to include the earlier one and not itself. When a step
 * fails, the function returns before the variable is touched.
 */
#include "platform/linux/font_aliases.hpp"

#include "base/durable_file.hpp"
#include "platform/linux/web_process_environment.hpp"

#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <glib.h>
#include <iterator>
#include <memory>
#include <optional>

namespace kelvo::platform {

namespace {

// Works in one pass over the input, so the ampersand that begins an escape is not escaped again.
std::string xml_text(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// The family fontconfig's best match for `family` carries.
std::optional<std::string> matched_family(const std::string& family)
{
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str())), &FcPatternDestroy);
    if (!pattern)
        return std::nullopt;
    // Matching expects the configuration's rules and then the defaults to be applied to the
    // pattern first; without them the aliases in force would not count.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result), &FcPatternDestroy);
    FcChar8* name = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &name) != FcResultMatch || name == nullptr)
        return std::nullopt;
    // The name belongs to the match, which is destroyed on return, so it is copied.
    return std::string(reinterpret_cast<const char*>(name));
}

// The configuration file fontconfig reads now: the one FONTCONFIG_FILE names, else its own default.
std::string base_config_file()
{
    // An empty variable counts as unset.
    if (const char* chosen = std::getenv("FONTCONFIG_FILE"); chosen != nullptr && *chosen != '\0')
        return chosen;
    std::unique_ptr<FcChar8, decltype(&free)> name(FcConfigFilename(nullptr), &free);
    return name ? reinterpret_cast<const char*>(name.get()) : "fonts.conf";
}

} // namespace

std::string font_alias_config(
    std::string_view base_config, const std::vector<std::string>& families, std::string_view target)
{
    std::string config = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                         "<fontconfig>\n  <include ignore_missing=\"yes\">"
        + xml_text(base_config) + "</include>\n";
    // After every rule of the configuration in force, so nothing adds to the list again.
    for (const auto& family : families) {
        // Only the first family of a lookup is tested. With "A" missing, the list "A, B" becomes
        // the target alone, while this rule leaves "B, A" as it is.
        config += "  <match target=\"pattern\">\n    <test qual=\"first\" name=\"family\"><string>" + xml_text(family)
            + "</string></test>\n    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>"
            + xml_text(target) + "</string></edit>\n  </match>\n";
    }
    return config + "</fontconfig>\n";
}

void alias_missing_fonts(const std::vector<std::string>& families, const std::string& folder)
{
    if (families.empty() || !FcInit())
        return;
    std::vector<std::string> missing;
    for (const auto& family : families) {
        auto found = matched_family(family);
        // Letter case is ignored: "dejavu sans" answered by "DejaVu Sans" is installed. A family
        // without an answer is not counted as missing.
        if (found && g_ascii_strcasecmp(found->c_str(), family.c_str()) != 0)
            missing.push_back(family);
    }
    const auto target = matched_family("sans-serif");
    if (missing.empty() || !target)
        return;
    const std::string file = folder + "/fonts.conf";
    const auto text = font_alias_config(base_config_file(), missing, *target);
    // Written once: later starts find the same text and write nothing.
    std::ifstream existing(file, std::ios::binary);
    const std::string found((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty text, so it is written anew. The folder must
    // exist before the file goes into it.
    if (found != text
        && (!durable::make_private_folder(folder) || !durable::replace_file(file + ".partial", file, text)))
        return;
    set_for_web_processes("FONTCONFIG_FILE", file, UserSetting::Replace);
}

} // namespace kelvo::platform
