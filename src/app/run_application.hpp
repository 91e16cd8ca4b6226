#pragma once

namespace kelvo::app {

// The whole of the program's main: builds the application, runs it until its window closes and answers the
// exit status (0 after the window closed, 101 when start-up failed). When the application already runs, hands the
// files named on the command line to it and answers 0.
int run_application(int argc, char** argv);

} // namespace kelvo::app
