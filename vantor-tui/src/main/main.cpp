/*
 * Passes the process arguments to run_cli and exits with its status.
 */
#include "main/cli.hpp"

int main(int argc, char** argv) { return vantor::run_cli(argc, argv); }
