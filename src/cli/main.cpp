/*
 * Passes the arguments after the program name to runCommand, whose result becomes the exit status.
 */
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) { return tw::cli::runCommand(std::vector<std::string>(argv + 1, argv + argc)); }
