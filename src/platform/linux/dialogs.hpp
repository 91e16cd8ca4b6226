#pragma once

// The native open and save dialogs. Cancel answers null.

#include "base/json.hpp"
#include "bridge/dialog_options.hpp"

#include <functional>
#include <gtk/gtk.h>

namespace kelvo::platform {

using DialogDone = std::function<void(Json answer)>;

void run_open_dialog(GtkWindow* parent, const bridge::OpenDialogOptions& options, DialogDone done);
void run_save_dialog(GtkWindow* parent, const bridge::SaveDialogOptions& options, DialogDone done);

} // namespace kelvo::platform
