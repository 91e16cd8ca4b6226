#include "app/run_application.hpp"

int main() { return kelvo::app::run_application(); }
