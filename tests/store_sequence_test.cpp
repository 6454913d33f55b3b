// The whole program under a random, seeded sequence of operations, restarts,
// damaged state files and kills, with the user's files checked after every
// step. A failure names the seed and the step; run again with
// QUILLET_SEQUENCE_SEED=<seed> to repeat it, and with QUILLET_SEQUENCE_STEPS
// and QUILLET_SEQUENCE_KILLS set higher for a longer soak.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/items/move_journal.h"
#include "fakes/shm_tmpdir.h"
#include "fakes/temp_dir.h"
#include "sequence/store_sequence.h"

// The environment is passed to each spawned child.
extern char** environ;

namespace quillet {
namespace {

// An unset or empty variable gives the fallback. Otherwise strtoul reads base 10, and text with no
// leading digits gives 0, which for the step or kill counts means no iterations at all.
unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

unsigned seed_for_this_run() {
  // The cast keeps only the low bits of a large value. The seed is printed even on success, so any
  // run can be repeated.
  unsigned seed = static_cast<unsigned>(env_number("QUILLET_SEQUENCE_SEED", std::random_device{}()));
  std::cout << "sequence seed " << seed << std::endl;
  return seed;
}

// A stray comma, as a hand edit or a torn copy from another disk leaves one.
void damage_fences_file(const sequence::World& w) {
  // Reads the whole file and inserts a comma before its last ']'. For example "[{...}]" becomes
  // "[{...},]", which strict JSON rejects. Text without any ']' is written back unchanged.
  std::ifstream in(w.real_data + "/fences.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto at = text.rfind(']');
  if (at != std::string::npos) text.insert(at, ",");
  std::ofstream(w.real_data + "/fences.json") << text;
}

TEST(StoreSequence, RandomOperationsAndRestartsNeverLoseAFile) {
  log_to_stderr(true);
  const unsigned seed = seed_for_this_run();
  const unsigned long steps = env_number("QUILLET_SEQUENCE_STEPS", 400);
  testing::TempDir dir;
  sequence::World w(dir.str());
  std::mt19937 rng(seed);
  // The world is populated from the same rng before any step, so the seed alone fixes the starting
  // files and the whole sequence after them.
  w.populate(rng);
  w.enter();
  auto app = w.start();
  for (unsigned long step = 1; step <= steps; ++step) {
    std::string what;
    try {
      // About one step in 25 is a restart, and one restart in 4 damages fences.json before
      // starting again. The check between shutdown and start verifies what the exit pass alone
      // left.
      if (rng() % 25 == 0) {
        app->shutdown();
        app.reset();
        what = "restart";
        if (auto wrong = sequence::check(w)) FAIL() << "seed " << seed << ", step " << step << " (exit): " << *wrong;
        if (rng() % 4 == 0) {
          damage_fences_file(w);
          what += " with a damaged fences.json";
        }
        app = w.start();
      } else {
        // random_step returns a description of what it did, which is then used in the failure
        // messages.
        what = sequence::random_step(*app, w, rng, /*copies=*/true);
      }
    } catch (const std::exception& e) {
      FAIL() << "seed " << seed << ", step " << step << " (" << what << "): " << e.what();
    }
    // check returns a message only when something is wrong with the user's files. It runs after
    // every step, so a failure points at the step that caused it.
    if (auto wrong = sequence::check(w)) FAIL() << "seed " << seed << ", step " << step << " (" << what << "): " << *wrong;
  }
  app->shutdown();
  if (auto wrong = sequence::check(w)) FAIL() << "seed " << seed << ", at the last exit: " << *wrong;
}

TEST(StoreSequence, KillsAtRandomMomentsNeverLoseAFile) {
  testing::TmpdirOnShm tmpdir;
  log_to_stderr(true);
  const unsigned seed = seed_for_this_run();
  const unsigned long rounds = env_number("QUILLET_SEQUENCE_KILLS", 60);
  testing::TempDir dir;
  sequence::World w(dir.str());
  std::mt19937 rng(seed);
  w.populate(rng);
  w.enter();

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  // Both stdout and stderr of the child go to /dev/null.
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  for (unsigned long round = 1; round <= rounds; ++round) {
    std::string child_seed = std::to_string(rng());
    // Copied into a local string so that argv can point at mutable characters.
    std::string root = w.root;
    std::vector<char*> argv{const_cast<char*>(STORE_SEQUENCE_CHILD_EXE), root.data(), child_seed.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, STORE_SEQUENCE_CHILD_EXE, &quiet, nullptr, argv.data(), environ), 0);
    // Waits between 1000 and 40999 microseconds before the kill.
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child runs steps until it is killed. An exit of its own therefore means a step threw,
    // and the message gives the child seed needed to repeat it.
    ASSERT_TRUE(WIFSIGNALED(status)) << "seed " << seed << ", round " << round
                                     << ": the child stopped by itself (a step threw; run it by hand with seed "
                                     << child_seed << ")";
    // The world is not reset between rounds, so each round starts from whatever the previous kill,
    // start and exit left behind.
    auto app = w.start();
    if (auto wrong = sequence::check(w)) FAIL() << "seed " << seed << ", round " << round << " (start): " << *wrong;
    EXPECT_TRUE(app->item_store().journal().unfinished().empty());
    app->shutdown();
    if (auto wrong = sequence::check(w)) FAIL() << "seed " << seed << ", round " << round << " (exit): " << *wrong;
  }
  posix_spawn_file_actions_destroy(&quiet);
}

}  // namespace
}  // namespace quillet
