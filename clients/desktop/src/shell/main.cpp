/*
 * Hands the arguments to program_main and exits with its result.
 */
#include "shell/program.hpp"

int main(int argc, char **argv) {
  return dwen::shell::program_main(argc, argv);
}
