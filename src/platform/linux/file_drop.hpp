#pragma once

// Files and folders dropped on the window from a file manager. The web view would take such a drop for a page to
// open; the view's drag signals are answered first, so the drop arrives as local paths instead. Drags that start
// inside the view itself (text, links) keep the view's own handling.

#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <vector>

namespace kelvo::platform {

// `dropped` gets the local paths of each drop, in the order the file manager listed them, on the main thread.
// Lives as long as `widget`.
void accept_file_drops(GtkWidget* widget, std::function<void(std::vector<std::string> paths)> dropped);

} // namespace kelvo::platform
