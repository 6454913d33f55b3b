// The application with the real GTK host, the real X11 fence layer and the
// real pages, in this process: a call made by the main window's page opens a
// fence window on the desktop, and a fence page redraws itself when an item
// is added to its fence; and fences created, hidden, shown and deleted from
// many threads at once end as their records say. The rest of the platform is
// the recording fakes, so the desktop folder is a temporary one.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/quillet_app.h"
#include "fakes/fake_platform.h"
#include "fakes/fence_records.h"
#include "fakes/temp_dir.h"
#include "platform/fence_native.h"
#include "platform/linux/webview_gtk.h"
#include "x_probe.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
namespace t = testing;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

template <typename F>
bool eventually(F ok, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ok();
}

// The real host, remembering every call pages make through it.
class RecordingHost : public WebViewHost {
 public:
  RecordingHost() : real_(read_file(QUILLET_BRIDGE_JS)) {}

  void set_dispatcher(BridgeDispatcher dispatcher) override {
    real_.set_dispatcher([this, dispatcher](const std::string& name, const Json& args) {
      {
        std::lock_guard lock(mu_);
        calls_.emplace_back(name, args);
      }
      return dispatcher(name, args);
    });
  }
  WindowId create_window(const WindowOptions& o) override { return real_.create_window(o); }
  std::int64_t native_handle(WindowId w) override { return real_.native_handle(w); }
  void evaluate_js(WindowId w, const std::string& s) override { real_.evaluate_js(w, s); }
  void show(WindowId w) override { real_.show(w); }
  void hide(WindowId w) override { real_.hide(w); }
  void destroy(WindowId w) override { real_.destroy(w); }
  void on_closing(WindowId w, std::function<bool()> h) override { real_.on_closing(w, std::move(h)); }
  std::optional<std::vector<std::string>> file_dialog(DialogKind k, bool multiple,
                                                       const std::vector<std::string>& types) override {
    return real_.file_dialog(k, multiple, types);
  }
  void run(const RunOptions& o, std::function<void()> started) override { real_.run(o, std::move(started)); }
  void quit() override { real_.quit(); }

  // How many calls of `name` whose first argument is `first` pages made so far.
  std::size_t count(const std::string& name, const Json& first = Json()) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& [called, args] : calls_)
      if (called == name && (first.is_null() || (!args.empty() && args[0] == first))) ++n;
    return n;
  }
  std::size_t total() {
    std::lock_guard lock(mu_);
    return calls_.size();
  }

 private:
  GtkWebViewHost real_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> calls_;
};

// The application over the real host and fence layer, with a temporary data
// folder and desktop folder ("desk").
struct RealDesktop {
  t::TempDir dir;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::unique_ptr<QuilletApp> app;

  RealDesktop() {
    std::filesystem::create_directories(dir.file("desk"));
    auto rec = std::make_shared<t::Recorder>();
    rec->desktop_dirs = {dir.file("desk")};
    Platform p = t::fake_platform(rec);
    p.webview = host;
    p.make_native = [] { return make_fence_native(); };
    app = std::make_unique<QuilletApp>(std::move(p), load_resources(QUILLET_BIN_DIR), dir.file("data"));
  }
};

TEST(PageCalls, FenceCreatedFromThePageOpensItsWindowAndFencePagesRedrawOnNewItems) {
  RealDesktop desk;
  auto& dir = desk.dir;
  auto& host = desk.host;
  QuilletApp& app = *desk.app;
  dir.write("desk/note.txt", "hello");

  // Steps run beside the host's loop; whatever happens, the loop is ended so
  // a failure cannot hang the test.
  std::string fence_id;
  bool window_shown = false, page_loaded = false, refreshed = false;
  std::size_t before_add = 0;
  std::thread driver([&] {
    if (!eventually([&] { return host->total() > 0; }, 30s)) return host->quit();
    host->evaluate_js(app.main_window, "window.quillet.api.fence_create({title: 'From the page'})");
    if (!eventually([&] { return testing::fence_records(app).size() == 1; }, 20s)) return host->quit();
    fence_id = testing::fence_records(app)[0]["id"].get<std::string>();
    window_shown = eventually(
        [&] {
          auto w = t::find_window("QuilletFence_" + fence_id);
          return w && w->viewable;
        },
        20s);
    page_loaded = eventually([&] { return host->count("fence_get", fence_id) > 0; }, 20s);
    // Let the first drawing settle so a late first load is not taken for the redraw.
    std::this_thread::sleep_for(1s);
    before_add = host->count("fence_get", fence_id);
    app.call("fence_add_items", Json::array({fence_id, Json::array({dir.file("desk/note.txt")})}));
    refreshed = eventually([&] { return host->count("fence_get", fence_id) > before_add; }, 10s);
    app.system_glue().stop_tray();
    app.shutdown();
    host->quit();
  });
  app.run();
  driver.join();

  ASSERT_FALSE(fence_id.empty()) << "the page's fence_create added no fence";
  EXPECT_TRUE(window_shown) << "no window titled QuilletFence_" << fence_id;
  ASSERT_TRUE(page_loaded) << "the fence page never asked for its fence";
  EXPECT_TRUE(refreshed) << "the fence page did not redraw after the item was added";
  // The shutdown put the item back on the desktop.
  EXPECT_TRUE(std::filesystem::exists(dir.file("desk/note.txt")));
}

// What differs between the records and the windows, or "" when nothing does:
// every fence on record has one window, on screen exactly when its record
// says so, and no fence that was deleted still shows.
std::string mismatch(QuilletApp& app, const std::set<std::string>& ever) {
  Json fences = testing::fence_records(app);
  std::set<std::string> ids;
  for (const auto& f : fences) ids.insert(f["id"].get<std::string>());
  auto windows = app.fence_windows().ids();
  if (std::set<std::string>(windows.begin(), windows.end()) != ids) return "the window registry differs from the records";
  for (const auto& f : fences) {
    std::string id = f["id"];
    bool hidden = f.value("hidden", false);
    auto x = t::find_window("QuilletFence_" + id);
    if (!hidden && !(x && x->viewable)) return id + " should show";
    if (!hidden && !app.fence_windows().handle(id)) return id + " shows without its native window known";
    if (hidden && x && x->viewable) return id + " should be hidden";
  }
  for (const auto& id : ever) {
    if (ids.count(id)) continue;
    if (app.fence_windows().handle(id)) return "deleted " + id + " still has a native window registered";
    if (auto x = t::find_window("QuilletFence_" + id); x && x->viewable) return "deleted " + id + " still shows";
  }
  return "";
}

TEST(PageCalls, FencesMadeHiddenShownAndDeletedFromManyThreadsEndAsTheirRecordsSay) {
  RealDesktop desk;
  auto& host = desk.host;
  QuilletApp& app = *desk.app;

  const unsigned seed = 1813;
  std::mutex ever_mu;
  std::set<std::string> ever;  // every fence id seen on record
  auto note_fences = [&] {
    std::lock_guard lock(ever_mu);
    for (const auto& f : testing::fence_records(app)) ever.insert(f["id"].get<std::string>());
  };
  std::string last_mismatch = "the program never started";
  bool settled = false;
  std::thread driver([&] {
    if (!eventually([&] { return host->total() > 0; }, 30s)) return host->quit();
    for (int i = 0; i < 3; ++i) app.call("fence_create", Json::array({Json{{"title", "Start " + std::to_string(i)}}}));
    std::vector<std::thread> callers;
    for (unsigned c = 0; c < 4; ++c)
      callers.emplace_back([&, c] {
        std::mt19937 rng(seed + c);
        for (int step = 0; step < 20; ++step) {
          note_fences();
          Json fences = testing::fence_records(app);
          std::string id = fences.empty() ? "none" : fences[rng() % fences.size()]["id"].get<std::string>();
          // Pairs of calls back to back: the second lands while the first's
          // set-up is still on its way.
          switch (rng() % 5) {
            case 0: {
              BridgeReply made = app.call("fence_create", Json::array({Json{{"title", "By " + std::to_string(c)}}}));
              note_fences();
              if (made.ok && rng() % 2) app.call("fence_delete", Json::array({made.result.value("id", Json(""))}));
              break;
            }
            case 1: app.call("fence_delete", Json::array({id})); break;
            case 2:
              app.call("fence_show", Json::array({id}));
              app.call("fence_hide", Json::array({id}));
              break;
            case 3: app.call("fence_show", Json::array({id})); break;
            default: app.call("fence_toggle_all", Json::array()); break;
          }
          note_fences();
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
        }
      });
    for (auto& c : callers) c.join();
    // Set-ups still on their way finish; then nothing may differ.
    settled = eventually(
        [&] {
          std::lock_guard lock(ever_mu);
          last_mismatch = mismatch(app, ever);
          return last_mismatch.empty();
        },
        30s);
    app.system_glue().stop_tray();
    app.shutdown();
    host->quit();
  });
  app.run();
  driver.join();
  EXPECT_TRUE(settled) << "seed " << seed << ": " << last_mismatch;
}

}  // namespace
}  // namespace quillet
