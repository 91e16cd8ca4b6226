#pragma once

// The GTK window that holds the web view, behind the shell's Window interface: maximising with a wait for the window
// manager, the shape, and the window manager's move and resize loops.

#include "platform/window.hpp"

#include <gtk/gtk.h>
#include <memory>

namespace kelvo::platform {

// `content` is the widget that fills the window; it gets the button release the move and resize loops swallow.
std::unique_ptr<Window> create_main_window(GtkWindow* window, GtkWidget* content);

} // namespace kelvo::platform
