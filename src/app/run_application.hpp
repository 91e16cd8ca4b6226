#pragma once

namespace kelvo::app {

// The whole of the program's main: builds the application, runs it until its window closes and answers the
// exit status (0 after the window closed, 101 when start-up failed).
int run_application();

} // namespace kelvo::app
