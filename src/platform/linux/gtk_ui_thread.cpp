#include "platform/linux/gtk_ui_thread.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace quillet::gtk_ui {

namespace {

enum class Mode { none, starting, running, external, failed };

struct State {
  std::mutex mu;
  std::condition_variable cv;
  Mode mode = Mode::none;
  std::thread::id ui;
};

// Never destroyed: the private loop thread outlives static destruction.
State& state() {
  static State* s = new State;
  return *s;
}

// Whether some code of the process already opened a GTK display. Asking the
// type system has no side effects, unlike asking GDK for its display, which
// would create GDK's display manager on whatever thread asks.
bool gtk_initialised_elsewhere() { return g_type_from_name("GdkX11Display") != 0; }

// Picks the UI thread if none was picked yet; true when GTK is usable.
bool ensure_ui_thread() {
  State& s = state();
  std::unique_lock lock(s.mu);
  if (s.mode == Mode::none && gtk_initialised_elsewhere()) {
    // A host initialised GTK without saying so; its loop will serve the
    // default context, so posted work reaches it all the same.
    s.mode = Mode::external;
  }
  if (s.mode == Mode::none) {
    s.mode = Mode::starting;
    std::thread([] {
      State& st = state();
      bool ok = gtk_init_check(nullptr, nullptr);
      {
        std::lock_guard l(st.mu);
        st.mode = ok ? Mode::running : Mode::failed;
        if (ok) st.ui = std::this_thread::get_id();
      }
      st.cv.notify_all();
      if (!ok) {
        log_line("[gtk] cannot open the display; desktop services are off");
        return;
      }
      gtk_main();
    }).detach();
  }
  s.cv.wait(lock, [&] { return s.mode != Mode::starting; });
  return s.mode == Mode::running || s.mode == Mode::external;
}

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (const std::exception& e) {
    log_line(std::string("[gtk] UI task failed: ") + e.what());
  } catch (...) {
    log_line("[gtk] UI task failed");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool adopt_current_thread() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.mode == Mode::running || s.mode == Mode::starting) return s.ui == std::this_thread::get_id();
  s.mode = Mode::running;
  s.ui = std::this_thread::get_id();
  return true;
}

bool on_ui_thread() {
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    if (s.mode == Mode::running && s.ui == std::this_thread::get_id()) return true;
  }
  // The thread iterating the default context is the UI thread, whoever made it.
  return g_main_context_is_owner(g_main_context_default());
}

bool post(std::function<void()> work) {
  if (!ensure_ui_thread()) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
  return true;
}

bool run_sync(const std::function<void()>& work) {
  if (!ensure_ui_thread()) return false;
  if (on_ui_thread()) {
    run_posted(const_cast<std::function<void()>*>(&work));
    return true;
  }
  // No loop iterates the default context yet (the host has not reached its
  // main loop): waiting for one would hang the start-up, and holding the
  // context keeps the work from overlapping with a loop that starts meanwhile.
  if (g_main_context_acquire(g_main_context_default())) {
    run_posted(const_cast<std::function<void()>*>(&work));
    g_main_context_release(g_main_context_default());
    return true;
  }
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto finished = std::make_shared<bool>(false);
  post([&work, done, finished] {
    // Signal even when the work throws, or the caller would wait forever.
    struct Signal {
      std::shared_ptr<std::pair<std::mutex, std::condition_variable>> d;
      std::shared_ptr<bool> f;
      ~Signal() {
        {
          std::lock_guard l(d->first);
          *f = true;
        }
        d->second.notify_all();
      }
    } signal{done, finished};
    work();
  });
  std::unique_lock lock(done->first);
  done->second.wait(lock, [&] { return *finished; });
  return true;
}

}  // namespace quillet::gtk_ui
