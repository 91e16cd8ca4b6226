/*
 * Turns the JSON options of an open or save dialog call into the platform's option structs, and
 * the paths chosen in an open dialog back into JSON. Each decoder builds an OptionReader for its
 * operation, fetches the required `options` object and reads the members one after another,
 * stopping at the first that does not convert. Members that are absent or null take defaults, so
 * an empty options object is valid.
 */
#include "bridge/dialog_options.hpp"

namespace kelvo::bridge {

namespace {

class OptionReader {
public:
    OptionReader(std::string_view operation, const Json& args)
        : m_operation(operation)
        , m_args(args)
    {
    }

    // The pointer leads into the call's arguments, which must outlive it.
    Result<const Json*> options() const
    {
        if (m_args.is_object()) {
            auto it = m_args.find("options");
            if (it != m_args.end()) {
                if (!it->is_object())
                    return invalid(std::string("invalid type: expected an options object, found ") + it->type_name());
                return &*it;
            }
        }
        return invalid("command " + m_operation + " missing required key options");
    }

    // Null counts as absent, so the page may send an unset option as null. A value that does not
    // convert is an error, not the fallback.
    template <typename T> Result<T> member(const Json& options, const char* key, T fallback) const
    {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return fallback;
        try {
            return it->get<T>();
        } catch (const Json::exception& error) {
            return invalid(std::string(key) + ": " + error.what());
        }
    }

    // A filter may lack either member: [{"extensions":["flac"]}] gives one filter with an empty
    // name and that one extension.
    Result<std::vector<FileFilter>> filters(const Json& options) const
    {
        // Read as raw Json first, so that a wrong shape gets a message of its own rather than a
        // conversion error.
        auto list = KELVO_TRY(member<Json>(options, "filters", Json::array()));
        if (!list.is_array())
            return invalid("filters: expected an array");
        std::vector<FileFilter> filters;
        for (const auto& entry : list) {
            if (!entry.is_object())
                return invalid("filters: expected objects with name and extensions");
            auto name = KELVO_TRY(member<std::string>(entry, "name", ""));
            auto extensions = KELVO_TRY(member<std::vector<std::string>>(entry, "extensions", {}));
            filters.push_back({ std::move(name), std::move(extensions) });
        }
        return filters;
    }

private:
    Error invalid(const std::string& reason) const
    {
        return make_error("invalid args `options` for command `" + m_operation + "`: " + reason);
    }

    std::string m_operation;
    const Json& m_args;
};

} // namespace

Result<OpenDialogOptions> decode_open_dialog_options(const Json& args)
{
    OptionReader reader(open_dialog_operation, args);
    const Json* options = KELVO_TRY(reader.options());
    OpenDialogOptions decoded;
    decoded.directory = KELVO_TRY(reader.member<bool>(*options, "directory", false));
    decoded.multiple = KELVO_TRY(reader.member<bool>(*options, "multiple", false));
    decoded.filters = KELVO_TRY(reader.filters(*options));
    return decoded;
}

Result<SaveDialogOptions> decode_save_dialog_options(const Json& args)
{
    OptionReader reader(save_dialog_operation, args);
    const Json* options = KELVO_TRY(reader.options());
    SaveDialogOptions decoded;
    auto path = KELVO_TRY(reader.member<std::string>(*options, "defaultPath", ""));
    // An empty path is treated like a missing one and leaves default_path untouched.
    if (!path.empty())
        decoded.default_path = std::move(path);
    decoded.filters = KELVO_TRY(reader.filters(*options));
    return decoded;
}

Json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& chosen)
{
    if (chosen.empty())
        return nullptr;
    // The request decides the shape, not the count: with `multiple`, one chosen path is still an
    // array of one.
    if (options.multiple)
        return Json(chosen);
    return Json(chosen.front());
}

} // namespace kelvo::bridge
