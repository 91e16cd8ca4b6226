/*
 * Hands the command line to `run_application` and returns its exit status.
 */
#include "app/run_application.hpp"

int main(int argc, char** argv) { return kelvo::app::run_application(argc, argv); }
