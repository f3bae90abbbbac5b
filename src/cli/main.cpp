// korvexambler-cli: the real standard streams, and whether they are terminals, handed to RunCli.
#include <unistd.h>

#include <iostream>

#include "cli/cli_app.h"

int main(int argc, char** argv) {
    kvx::cli::CliStreams io{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1,
                            isatty(STDOUT_FILENO) == 1};
    return kvx::cli::RunCli(argc, argv, io);
}
