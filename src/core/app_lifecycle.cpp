// Construction, the main loop, the host queue reader, shutdown and quit.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "platform/fs.h"
#include "platform/system_paths.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// The assistant's way into the program: messages, settings and the fences.
class AppAssistantHost : public AssistantHost {
 public:
  explicit AppAssistantHost(QuilletApp& app) : app_(app) {}
  std::string text(const std::string& key, const MessageValues& values) const override { return app_.tr(key, values); }
  Json setting(const std::string& key) const override { return app_.settings_store().value(key); }
  void set_setting(const std::string& key, Json value) override {
    app_.settings_store().set_value(key, std::move(value));
  }
  bool save_settings() override { return app_.settings_store().save(); }
  std::vector<Fence> fences() const override { return app_.fence_store().all(); }

 private:
  QuilletApp& app_;
};

}  // namespace

std::string _load_html(const std::string& module_dir, const std::string& name) {
  std::string path = join_path(join_path(module_dir, "html"), name);
  try {
    return read_file(path);
  } catch (const std::exception&) {
    throw std::runtime_error("cannot read page " + path);
  }
}

std::string data_dir_or_default(const std::string& data_dir) {
  std::string dir = data_dir.empty() ? platform::default_app_dir() : data_dir;
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

AppResources load_resources(const std::string& module_dir) {
  return AppResources{module_dir, _load_html(module_dir, "index.html"), _load_html(module_dir, "fence.html")};
}

QuilletApp::QuilletApp(Platform platform, AppResources resources, const std::string& data_dir,
                       QueueTable queues, EventTable events, bool background)
    : APP_DIR(data_dir_or_default(data_dir)),
      FENCES_FILE(join_path(APP_DIR, "fences.json")),
      SETTINGS_FILE(join_path(APP_DIR, "settings.json")),
      ICON_CACHE_DIR(join_path(APP_DIR, "icon_cache")),
      MAIN_HTML(std::move(resources.main_html)),
      FENCE_HTML(std::move(resources.fence_html)),
      MODULE_DIR(std::move(resources.module_dir)),
      queue_all(std::move(queues)),
      event_all(std::move(events)),
      background_(background),
      platform_(std::move(platform)) {
  // Private from the start: it comes to hold the assistant's keys.
  platform::create_private_folders(APP_DIR);
  // Nothing below may read or write the folder's files while another process
  // owns them: it would reset that process's journal and overwrite its saves.
  data_lock_ = platform::try_lock_data_folder(APP_DIR);
  if (!data_lock_) throw DataFolderBusy(APP_DIR);

  settings_.load();
  fence_store_.load(record_defaults());
  item_store_.settle_journal();
  item_store_.hide_items_into_fences();
  // From here on items may sit in the store: a failure must put them back
  // before it leaves the constructor, or they would be stranded off the desktop.
  try {
    settle_files_at_start();
    construct_after_items_hidden(platform_);
  } catch (...) {
    try {
      item_store_.restore_to_desktop();
    } catch (...) {
      log_caught("[GUI] start-up failed and the items could not all be put back");
    }
    throw;
  }
}

void QuilletApp::construct_after_items_hidden(Platform& platform) {
  native = platform.make_native ? platform.make_native() : nullptr;
  if (!native) throw std::runtime_error("no native fence window layer");

  icons = platform.make_icons ? platform.make_icons(ICON_CACHE_DIR) : nullptr;
  if (!icons) throw std::runtime_error("no icon extractor");
  scanner = platform.make_scanner ? platform.make_scanner() : nullptr;
  if (!scanner) throw std::runtime_error("no desktop scanner");
  item_store_.use_scanner(scanner.get());
  shell = platform.make_shell ? platform.make_shell() : nullptr;
  if (!shell) throw std::runtime_error("no shell operations");
  launcher = platform.make_launcher ? platform.make_launcher() : nullptr;

  webview = platform.webview;
  if (webview) {
    webview->set_dispatcher([this](const std::string& name, const Json& args) { return call(name, args); });
  }
  fence_windows_ = std::make_unique<FenceWindows>(FenceWindowsSetup{
      FENCE_HTML, webview, native.get(), &fence_store_,
      [this](std::function<void()> body) { start_thread(std::move(body)); },
      [this](double seconds) { return sleep_unless_stopped(seconds); }, [this] { return stop_.load(); }});
  // A drop arrives on the UI thread; moving its files (possibly to another
  // volume) must not freeze every window, so it runs on a thread of its own.
  native->set_drop_callback([this](const std::string& fence_id, const std::vector<std::string>& paths) {
    start_thread([this, fence_id, paths] { on_native_drop(fence_id, paths); });
  });
  system_glue_ = std::make_unique<SystemGlue>(SystemGlueSetup{
      APP_DIR, MODULE_DIR, platform.make_tray, platform.make_system, native.get(),
      [this](const std::string& key) { return tr(key); }, [this](const std::string& key) { return settings_.value(key); },
      [this](const std::string& key, Json value) {
        settings_.set_value(key, std::move(value));
        settings_.save();
      },
      [this] { raise_main_window(); }, [this] { call("fence_create", Json::array({Json::object()})); },
      [this] { call("fence_toggle_all", Json::array()); }, [this] { quit(); }});
  FenceWindows* windows = fence_windows_.get();
  native->set_wheel_callback([windows](const std::string& fence_id, int delta) { windows->on_wheel(fence_id, delta); });
  native->set_click_callback(
      [windows](const std::optional<std::string>& fence_id) { windows->on_mouse_down(fence_id); });
  native->set_desktop_change_callback([windows](DesktopChange change) { windows->on_desktop_change(change); });

  processes = platform.make_process_runner ? platform.make_process_runner() : nullptr;
  http = platform.make_http_client ? platform.make_http_client() : nullptr;
  assistant_host_ = std::make_unique<AppAssistantHost>(*this);
  assistant_ = std::make_unique<Assistant>(
      AssistantSetup{APP_DIR, MODULE_DIR, processes.get(), http.get(), scanner.get()}, *assistant_host_);
}

QuilletApp::~QuilletApp() {
  // Requests from the channel run on the application: they end first.
  control_.reset();
  stop_background_threads();
}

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
  if (webview) {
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
    main_window = webview->create_window(main);
    webview->on_closing(main_window, [this] { return on_window_closing(); });
    // Logging out takes the display away: items still go back to the desktop.
    webview->on_session_end([this] { shutdown(); });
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
  if (webview) {
    RunOptions options;
    options.profile_dir = profile;
    std::error_code ec;
    if (fs::exists(fs_path(icon_path), ec)) options.icon_path = icon_path;
    webview->run(options, [this] { on_started(); });
  }
  shutdown();
}

void QuilletApp::on_started() {
  if (sleep_unless_stopped(0.5)) return;
  system_glue_->apply_dark_titlebar();
  system_glue_->apply_autostart();
  fence_windows_->spawn_all();
  native->install_wheel_scroll();
  start_thread([this] { fence_windows_->layout_sync_loop(); });
}

bool QuilletApp::on_window_closing() {
  try {
    if (webview && main_window) webview->hide(main_window);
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
      if (auto it = queue_all.find("get_receipt"); it != queue_all.end()) receipt = it->second;
      if (!receipt) {
        sleep_unless_stopped(0.5);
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
      if (auto it = event_all.find("end"); it != event_all.end() && it->second) it->second->set();
    } catch (...) {
      log_caught("[GUI] cannot tell the host the end");
    }
    for (const char* name : {"end", "get_receipt"}) {
      try {
        if (auto it = queue_all.find(name); it != queue_all.end() && it->second) it->second->put_nowait(nullptr);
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
    if (webview && main_window) webview->destroy(main_window);
  } catch (...) {
    log_caught("[GUI] cannot close the main window on quitting");
  }
  if (platform_.exit_process) platform_.exit_process(0);
}

}  // namespace quillet
