#pragma once

// The native open and save dialogs on GTK. Cancel answers no choice.

#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

namespace kelvo::platform {

void run_open_dialog(GtkWindow* parent, const OpenDialogOptions& options, DialogDone done);
void run_save_dialog(GtkWindow* parent, const SaveDialogOptions& options, DialogDone done);

} // namespace kelvo::platform
