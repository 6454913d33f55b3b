// The main loop, background threads, the host queue reader, shutdown and quit.
#include <chrono>
#include <filesystem>

#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

void QuilletApp::stop_background_threads() {
  {
    std::lock_guard lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  std::vector<BackgroundThread> threads;
  {
    std::lock_guard lock(threads_mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.thread.get_id() == std::this_thread::get_id()) t.thread.detach();
    else if (t.thread.joinable()) t.thread.join();
  }
}

void QuilletApp::start_thread(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<BackgroundThread> finished;
  {
    std::lock_guard lock(threads_mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
        finished.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    // Once stopping, a task started now could miss the final join (which
    // takes the list under this lock after the flag is set): none starts.
    if (!stop_) {
      std::thread thread([body = std::move(body), done] {
        try {
          body();
        } catch (...) {
          log_caught("[GUI] background thread failed");
        }
        done->store(true);
      });
      threads_.push_back({std::move(thread), done});
    }
  }
  // Ended tasks are joined here, outside the lock: a thread cannot join itself.
  for (auto& t : finished) t.thread.join();
}

bool QuilletApp::sleep_unless_stopped(double seconds) {
  std::unique_lock lock(stop_mu_);
  return stop_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stop_.load(); });
}

void QuilletApp::run() {
  std::string icon_path = join_path(join_path(MODULE_DIR, "格式範本"), "logo.ico");
  if (webview_) {
    WindowOptions main;
    main.title = APP_NAME;
    main.html = MAIN_HTML;
    main.width = 1180;
    main.height = 720;
    main.min_width = 860;
    main.min_height = 560;
    main.resizable = true;
    main.background_color = "#0d0f14";
    main.hidden = background_;
    main_window = webview_->create_window(main);
    overview_page_ = main_window;
    webview_->on_closing(main_window, [this] { return on_window_closing(); });
    // Logging out takes the display away: items still go back to the desktop.
    webview_->on_session_end([this] { shutdown(); });
  }
  system_glue_->setup_tray();
  try {
    serve_control_channel();
  } catch (const std::exception& e) {
    // The program works without it; only a second start cannot reach it.
    log_line(std::string("[control] ") + e.what());
  }
  start_thread([this] { poll_queue(); });

  std::string profile = join_path(APP_DIR, "webview2_data");
  fs::create_directories(fs_path(profile));
  if (webview_) {
    RunOptions options;
    options.profile_dir = profile;
    std::error_code ec;
    if (fs::exists(fs_path(icon_path), ec)) options.icon_path = icon_path;
    webview_->run(options, [this] { on_started(); });
  }
  shutdown();
}

void QuilletApp::on_started() {
  if (sleep_unless_stopped(0.5)) return;
  system_glue_->apply_dark_titlebar();
  system_glue_->apply_autostart();
  fence_windows_->spawn_all();
  native_->install_wheel_scroll();
  start_thread([this] { fence_windows_->layout_sync_loop(); });
}

bool QuilletApp::on_window_closing() {
  try {
    if (webview_ && main_window) webview_->hide(main_window);
  } catch (...) {
    log_caught("[GUI] cannot hide the main window");
  }
  return false;
}

void QuilletApp::poll_queue() {
  // A queue that fails fails again at once, round after round: told once.
  bool queue_failure_logged = false;
  while (!stop_) {
    try {
      std::shared_ptr<HostQueue> receipt;
      if (auto it = queue_all_.find("get_receipt"); it != queue_all_.end()) receipt = it->second;
      if (!receipt) {
        // Run on its own there is nothing to read, ever: sleep until the end.
        std::unique_lock lock(stop_mu_);
        stop_cv_.wait(lock, [&] { return stop_.load(); });
        continue;
      }
      std::optional<Json> message;
      try {
        message = receipt->get(std::chrono::milliseconds(500));
      } catch (const std::exception& e) {
        if (!queue_failure_logged) log_line(std::string("[poll_queue] cannot read the host's queue: ") + e.what());
        queue_failure_logged = true;
        message.reset();
      } catch (...) {
        if (!queue_failure_logged) log_line("[poll_queue] cannot read the host's queue");
        queue_failure_logged = true;
        message.reset();
      }
      if (!message || !message->is_object() || message->value("type", Json()) != Json("missing_results")) continue;
      std::set<std::string> paths;
      if (auto p = message->find("paths"); p != message->end() && p->is_array())
        for (const auto& path : *p) paths.insert(to_text(path));
      bool changed = false;
      {
        std::lock_guard lock(missing_mu_);
        if (paths != missing_paths_) {
          missing_paths_ = std::move(paths);
          changed = true;
        }
      }
      if (changed && fence_windows_) fence_windows_->refresh_all();
    } catch (const std::exception& e) {
      log_line(std::string("[poll_queue] ") + e.what());
      sleep_unless_stopped(1.0);
    }
  }
}

std::set<std::string> QuilletApp::missing_paths() const {
  std::lock_guard lock(missing_mu_);
  return missing_paths_;
}

void QuilletApp::shutdown() {
  std::call_once(shutdown_once_, [this] {
    // No new request from outside; one in progress finishes on its own.
    if (control_) control_->stop();
    // The assistant's CLI runs with every permission the user has: it must
    // not go on after the items are back and Quillet is gone.
    if (assistant_) assistant_->claude_reset_session();
    {
      std::lock_guard lock(stop_mu_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    if (fence_windows_) fence_windows_->wake_layout();
    // Whatever is moving files right now finishes (and saves) first; nothing
    // new starts, so nothing lands in the store after the restore pass.
    item_store_.gate().close_and_drain();
    settings_.save();
    item_store_.restore_to_desktop();
    const auto shown = fence_windows_ ? fence_windows_->shown_rects() : std::map<std::string, Rect>{};
    for (const auto& f : fence_store_.all()) {
      auto rect = shown.find(f.id);
      if (f.hidden || rect == shown.end()) continue;
      fence_store_.update(f.id, [r = rect->second](Fence& rec) {
        rec.x = r.x;
        rec.y = r.y;
        rec.w = r.w;
        if (!rec.rolled) rec.h = r.h;
      });
    }
    fence_store_.save();
    try {
      if (auto it = event_all_.find("end"); it != event_all_.end() && it->second) it->second->set();
    } catch (...) {
      log_caught("[GUI] cannot tell the host the end");
    }
    for (const char* name : {"end", "get_receipt"}) {
      try {
        if (auto it = queue_all_.find(name); it != queue_all_.end() && it->second) it->second->put_nowait(nullptr);
      } catch (const std::exception& e) {
        log_line(std::string("[GUI] cannot post the end on the host's ") + name + " queue: " + e.what());
      } catch (...) {
        log_line(std::string("[GUI] cannot post the end on the host's ") + name + " queue");
      }
    }
    if (system_glue_) system_glue_->stop_tray();
  });
}

void QuilletApp::quit() {
  if (system_glue_) system_glue_->stop_tray();
  shutdown();
  try {
    if (fence_windows_) fence_windows_->destroy_all();
  } catch (...) {
    log_caught("[fence] cannot close the fence windows on quitting");
  }
  try {
    if (webview_ && main_window) webview_->destroy(main_window);
  } catch (...) {
    log_caught("[GUI] cannot close the main window on quitting");
  }
  if (platform_.exit_process) platform_.exit_process(0);
}

}  // namespace quillet
