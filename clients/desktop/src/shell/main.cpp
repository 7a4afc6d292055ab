#include "shell/program.hpp"

int main(int argc, char **argv) {
  return dwen::app::program_main(argc, argv);
}
