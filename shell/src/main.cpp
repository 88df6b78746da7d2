// The program's entry: everything happens in run().
#include "run.hpp"

int shell_main() {
  run();
}

int main() { return shell_main(); }
