// store_sequence_child ROOT SEED
//
// Runs random operations on the temporary home at ROOT (made by the test),
// restarting the program now and then, until the test kills it.
#include <cstdlib>
#include <iostream>
#include <random>

#include "core/log.h"
#include "sequence/store_sequence.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: store_sequence_child ROOT SEED\n";
    return 2;
  }
  quillet::sequence::World w(argv[1]);
  w.enter();
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  for (;;) {
    auto app = w.start();
    for (int i = 0, n = 1 + static_cast<int>(rng() % 25); i < n; ++i) {
      try {
        quillet::sequence::random_step(*app, w, rng, /*copies=*/false);
      } catch (const std::exception& e) {
        std::cerr << "store_sequence_child: " << e.what() << std::endl;
        return 1;
      }
    }
    app->shutdown();
  }
}
