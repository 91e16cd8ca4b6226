#pragma once

// The program's environment serves two kinds of children. WebKit's processes start from it and take the settings
// the player makes for them (a font configuration, no GL probe); programs the player starts for the user, such as
// xdg-open with the file manager behind it, get the environment the player was started with.

#include "platform/linux/gobject_ptr.hpp"

#include <string>

namespace kelvo::platform {

struct FreeStrv {
    void operator()(char** strv) const { g_strfreev(strv); }
};
using GStrvPtr = UniqueHandle<char**, FreeStrv>;

enum class UserSetting { Keep, Replace };

// Sets `name` for this process and the web view's processes started from now on. With UserSetting::Keep a value
// the environment already holds stays as it is. Main thread only, like every change of the environment.
void set_for_web_processes(const char* name, const std::string& value, UserSetting user_setting);

// The environment as it was before any of those settings, for programs started for the user.
GStrvPtr environment_for_other_programs();

} // namespace kelvo::platform
