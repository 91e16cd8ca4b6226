#pragma once

// Paths as text, without touching the file system.

#include <string>
#include <string_view>

namespace kelvo {

// The folder part of a path: "/a" for "/a/b", "/" for "/b", "." for "b". Trailing slashes are ignored.
inline std::string parent_path(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    while (slash > 0 && path[slash - 1] == '/')
        --slash;
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// `folder` + "/" + `name`, without doubling a slash that `folder` already ends in.
inline std::string join_path(std::string_view folder, std::string_view name)
{
    std::string joined(folder);
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

} // namespace kelvo
