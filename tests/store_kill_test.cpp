// The item store under SIGKILL: a child process adds and removes items in a
// loop and is killed at random moments; after every kill a fresh start must
// find each of the user's files exactly once, on the desktop or where a
// fence's records say, with its bytes unchanged.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/shm_tmpdir.h"
#include "fakes/fence_records.h"
#include "item_store_support.h"

// The environment is handed to posix_spawn so that the churn child runs with the same environment
// as the test.
extern char** environ;

namespace quillet {
namespace {

using namespace testing;

// One user file planted before the churn starts. Its bytes begin with "original-" and carry a
// random number, so every file's content is unique and can be found again wherever the store moved
// it.
struct Original {
  std::string relative;  // where it starts, under the desktop
  std::string bytes;
};

// The prefix test is rfind(..., 0) == 0. Appending "/" keeps a sibling such as "/d/Album2" from
// counting as under "/d/Album".
bool under(const std::string& path, const std::string& dir) {
  return path == dir || path.rfind(dir + "/", 0) == 0;
}

// Every original's bytes must occur exactly once in the whole temporary tree,
// at a place on the desktop or inside a recorded item path.
void expect_all_accounted(const DesktopWorld& w, const QuilletApp& app, const std::vector<Original>& originals,
                          const std::string& when) {
  // Maps each content to every path that holds it. Only contents starting with "original-" are
  // kept, so the store's own files never enter the count.
  std::map<std::string, std::vector<std::string>> found;
  for (const auto& e : stdfs::recursive_directory_iterator(w.root.str())) {
    // is_regular_file follows links, so without the symlink check a link to an original would be
    // read and counted as a second copy.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string bytes = read_file(e.path().string());
    if (bytes.rfind("original-", 0) == 0) found[bytes].push_back(e.path().string());
  }
  // Gathers the item paths of every fence. A path recorded twice is itself reported as a failure.
  std::vector<std::string> recorded;
  for (const auto& f : fence_records(app))
    for (const auto& it : f["items"]) {
      std::string p = it["path"];
      EXPECT_EQ(std::count(recorded.begin(), recorded.end(), p), 0) << when << ": two records for " << p;
      recorded.push_back(p);
    }
  for (const auto& o : originals) {
    // operator[] inserts an empty list for an original that was not found, so a lost file reports
    // "found 0 times". ASSERT returns from this helper on a count other than one, so places[0] is
    // read only when exactly one copy exists.
    const auto& places = found[o.bytes];
    ASSERT_EQ(places.size(), 1u) << when << ": " << o.relative << " found " << places.size() << " times";
    // A recorded path may be a folder. When "Album" sits inside a fence, "Album/deep/b.jpg" is
    // accounted for through that record.
    bool accounted = under(places[0], w.desktop);
    for (const auto& r : recorded) accounted = accounted || under(places[0], r);
    EXPECT_TRUE(accounted) << when << ": " << o.relative << " stranded at " << places[0];
  }
}

TEST(StoreUnderKill, EveryFileSurvivesBeingKilledAtAnyMoment) {
  testing::TmpdirOnShm tmpdir;
  DesktopWorld w;
  std::random_device rd;
  // The seed appears in every failure message through SCOPED_TRACE, so a failing run can be
  // repeated by seeding rng with it.
  const unsigned seed = rd();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  std::vector<Original> originals;
  // i % 3 is zero for 0, 3, 6 and 9, so those four files have no extension and the other six end
  // in ".txt". The nested folders and a folder name containing a dot follow below.
  for (int i = 0; i < 10; ++i)
    originals.push_back({"doc-" + std::to_string(i) + (i % 3 ? ".txt" : ""), "original-" + std::to_string(i) + "-" +
                                                                                std::to_string(rng())});
  originals.push_back({"Album/a.jpg", "original-album-a-" + std::to_string(rng())});
  originals.push_back({"Album/deep/b.jpg", "original-album-b-" + std::to_string(rng())});
  originals.push_back({"Notes.2024/n.txt", "original-notes-" + std::to_string(rng())});
  for (const auto& o : originals) write_file(w.desktop + "/" + o.relative, o.bytes);
  // Two empty fences give the churn places to move items into.
  w.write_fences(Json::parse(R"([{"id":"aaaaaaaa","items":[]},{"id":"bbbbbbbb","items":[]}])"));

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // fd 1 of the child is opened on /dev/null, which discards its stdout. Its stderr still reaches
  // the test's output.
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    std::string seed_text = std::to_string(rng());
    std::vector<char*> argv{const_cast<char*>(STORE_CHURN_EXE), w.data.data(), w.desktop.data(),
                            seed_text.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, STORE_CHURN_EXE, &quiet, nullptr, argv.data(), environ), 0);
    // Waits between 500 and 25499 microseconds, so the kill lands at varying points of the churn's
    // loop.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 25000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The churn loops until it is killed, so an exit without a signal means the round tested no
    // kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the churn stopped on its own in round " << round;

    ::testing::internal::CaptureStdout();
    // Start-up output is captured only to be thrown away.
    auto app = w.make();
    ::testing::internal::GetCapturedStdout();
    const std::string when = "round " + std::to_string(round);
    // Checked twice: the start alone must already have every file in place, and so must the exit
    // pass afterwards.
    expect_all_accounted(w, *app, originals, when + " after the start");
    EXPECT_TRUE(app->item_store().journal().unfinished().empty()) << when;
    ::testing::internal::CaptureStdout();
    app->shutdown();
    ::testing::internal::GetCapturedStdout();
    expect_all_accounted(w, *app, originals, when + " after the exit pass");
    // The app is destroyed before the next child is spawned, so the child never shares the data
    // folder with a live app.
    app.reset();
    // Stops after the first failing round, so a single fault does not produce up to 200 rounds of
    // reports.
    if (::testing::Test::HasFailure()) break;
  }
  posix_spawn_file_actions_destroy(&quiet);
}

}  // namespace
}  // namespace quillet
