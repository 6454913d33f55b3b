// QuilletApp: the application's lifecycle and the wiring between the owners
// of its state. Pages and the command line call operations by name through
// the bridge table (bridge.h), which names each one. Where things live:
//   app_lifecycle.cpp   construction, run, start callback, host queue, shutdown, quit
//   messages.cpp        the message table, tr, set_language and the defaults
//                       loaded records take
//   settings/           settings.json (SettingsStore, under its own lock)
//   fences/             the fence records (FenceStore), the fence windows
//                       (FenceWindows), each under its own lock, and the page
//                       operations on whole fences and their windows
//   items/              the user's files between the desktop and the store:
//                       placing, giving back, the move journal, the start's
//                       recovery, and the page operations on items
//   assistant/          the assistant (Assistant, its own owner) and carrying
//                       out the actions it proposes
//   system/             tray, autostart, the main window, open-source notices
//   model/              the records: Fence, Item, Settings, their keys and ids
//
// Threads: bridge calls arrive on several worker threads at once; the host
// queue reader, the start callback and the tray run on their own threads. The
// fence records, the settings, the fence windows and the assistant each live
// in an owner under its own lock; the paths the host reported missing are
// guarded by missing_mu_. All are held only for short in-memory work, never
// while waiting on another thread or writing a file; the fence store's lock
// is the innermost (nothing is called while it is held, so it may be taken
// under any other). Saves are serialised so an older snapshot can never
// replace a newer one on disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app_resources.h"
#include "core/assistant/assistant.h"
#include "core/fences/fence_store.h"
#include "core/fences/fence_windows.h"
#include "core/host_link.h"
#include "core/json.h"
#include "core/messages.h"
#include "core/system/system_glue.h"
#include "core/model/fence.h"
#include "core/model/record_defaults.h"
#include "core/items/item_store.h"
#include "core/recovery_notes.h"
#include "core/settings/settings_store.h"
#include "platform/http_client.h"
#include "platform/control_channel.h"
#include "platform/data_folder_lock.h"
#include "platform/platform.h"
#include "platform/process_runner.h"

namespace quillet {

class QuilletApp {
 public:
  // ---- Constants -------------------------------------------------------------
  static constexpr const char* APP_NAME = "Quillet";
  static inline const std::vector<std::string> SUPPORTED_LANGS{"en", "zh-Hant"};
  static constexpr const char* DEFAULT_LANG = "en";
  // The name of the entry that starts Quillet with the session.
  static constexpr const char* APP_RUN_NAME = "Quillet";

  // The data folder and its files, fixed at construction (the platform's
  // default data folder unless the user named another).
  const std::string APP_DIR;
  const std::string FENCES_FILE;
  const std::string SETTINGS_FILE;
  const std::string ICON_CACHE_DIR;
  const std::string MAIN_HTML;
  const std::string FENCE_HTML;
  const std::string MODULE_DIR;

  // ---- Lifecycle (app_lifecycle.cpp) -----------------------------------------
  // data_dir empty: the platform's default data folder. Takes the folder's
  // lock first and throws DataFolderBusy when another process holds it.
  QuilletApp(Platform platform, AppResources resources, const std::string& data_dir,
             QueueTable queue_all = {}, EventTable event_all = {}, bool background = false);
  ~QuilletApp();
  QuilletApp(const QuilletApp&) = delete;
  QuilletApp& operator=(const QuilletApp&) = delete;

  void run();
  // The tray's quit entry: shutdown, windows destroyed, process ended with 0.
  void quit();
  // Runs at most once; a second caller waits until the first has finished.
  void shutdown();
  bool on_window_closing();
  void on_started();
  void poll_queue();
  // Lets a second start and `--call` reach this process (run() does this;
  // tests and stand-ins may too). Throws when the channel cannot be made.
  void serve_control_channel();
  // Waits up to `seconds` unless shutdown starts first; true when stopping.
  bool sleep_unless_stopped(double seconds);
  bool stopping() const { return stop_.load(); }
  // Starts a background loop or task that ends with the application (joined
  // at destruction, after shutdown has told it to stop). Tasks that have
  // ended are joined by the next start, so short ones never pile up.
  void start_thread(std::function<void()> body);

  // ---- Bridge (bridge.cpp) ---------------------------------------------------
  // Runs one bridge operation with a JSON array of arguments. Unknown names
  // and uncaught failures come back as errors; nothing escapes.
  BridgeReply call(const std::string& name, const Json& args);

  // ---- Messages (messages.cpp) -----------------------------------------------
  std::string tr(const std::string& key, const MessageValues& values = {}) const;
  Json set_language(const Json& lang);

  // ---- Settings and records ---------------------------------------------------
  // The user's choices (core/settings/settings_store.h).
  SettingsStore& settings_store() { return settings_; }
  // What loaded records take for missing fields: new ids, item types by the
  // file system, the default title in the current language.
  RecordDefaults record_defaults() const;
  // The fences and their items (core/fences/fence_store.h).
  FenceStore& fence_store() { return fence_store_; }
  const FenceStore& fence_store() const { return fence_store_; }

  // ---- Items in the store (core/items/item_store.h) --------------------------
  // The user's own files between the desktop and the store.
  ItemStore& item_store() { return item_store_; }
  // What the start set right, for the main window (ok, notes: texts).
  Json get_recovery_notes();

  // `quillet --restore-desktop`: only the data folder, the records and the
  // journal; no platform service, no window, nothing hidden. Throws
  // DataFolderBusy while another process owns the folder.
  struct RestoreOnly {};
  QuilletApp(RestoreOnly, const std::string& data_dir);

  // ---- Overview (fences/overview.cpp) ----------------------------------------
  Json get_overview_state();

  // ---- Fence windows (core/fences/fence_windows.h) ---------------------------
  // Null in the restore-only application.
  FenceWindows& fence_windows() { return *fence_windows_; }

  // ---- Native events on fence windows (fences/fence_window_ops.cpp) ---------
  void on_native_drop(const std::string& fence_id, const std::vector<std::string>& paths);

  // ---- Fence operations (fences/fence_ops.cpp) -------------------------------
  Json fence_create(const Json& payload = nullptr);
  Json fence_rename(const std::string& fence_id, const Json& title);
  Json fence_set_title(const std::string& fence_id, const Json& title);
  Json fence_delete(const std::string& fence_id);
  Json fence_set_color(const std::string& fence_id, const Json& color);
  Json fence_set_opacity(const std::string& fence_id, const Json& percent);
  Json fence_set_radius(const std::string& fence_id, const Json& radius);
  Json fence_show(const std::string& fence_id);
  Json fence_hide(const std::string& fence_id);
  Json fence_focus(const std::string& fence_id);
  Json fence_toggle_all();
  Json fence_toggle_rolled(const std::string& fence_id);
  Json fence_get(const std::string& fence_id);

  // ---- Fence windows, page side (fences/fence_window_ops.cpp) ---------------
  Json fence_drag_begin(const std::string& fence_id);
  Json fence_move_update(const std::string& fence_id);
  Json fence_resize_update(const std::string& fence_id);
  Json fence_drag_end(const std::string& fence_id);
  Json fence_request_hide(const std::string& fence_id);
  bool fence_menu_opened(const std::string& fence_id);
  bool fence_menu_closed(const std::string& fence_id);

  // ---- Items in fences (items/item_ops.cpp, items/item_add.cpp) ------------
  Json fence_add_items(const std::string& fence_id, const Json& paths);
  Json fence_add_via_picker(const std::string& fence_id);
  Json fence_add_folder_via_picker(const std::string& fence_id);
  Json fence_add_dropped(const std::string& fence_id, const Json& files);
  Json fence_remove_item(const std::string& fence_id, const std::string& item_id);
  Json item_rename(const std::string& fence_id, const std::string& item_id, const Json& name);
  Json item_open(const std::string& fence_id, const std::string& item_id);
  Json item_open_location(const std::string& fence_id, const std::string& item_id);
  Json item_copy(const std::string& fence_id, const std::string& item_id);
  Json item_cut(const std::string& fence_id, const std::string& item_id);
  Json item_delete(const std::string& fence_id, const std::string& item_id);
  Json item_properties(const std::string& fence_id, const std::string& item_id);
  Json fence_paste(const std::string& fence_id);

  // ---- The session: tray, autostart, wallpaper (system/system_glue.h) --------
  // Null in the restore-only application.
  SystemGlue& system_glue() { return *system_glue_; }
  // A second start's request: the main window shown and raised.
  Json show_main_window();
  Json get_initial_state();

  // ---- Open-source notices (system/licenses.cpp) -----------------------------
  Json get_third_party_licenses();
  std::string license_scan_dir();
  // Labels joined by " · " and the body; nothing when the folder has no licence file.
  static std::optional<std::pair<std::string, std::string>> read_license_file(const std::string& dirpath);
  static std::string classify_license(const std::string& text);

  // Paths the host reported missing, for the fence pages.
  std::set<std::string> missing_paths() const;

  // ---- Assistant ------------------------------------------------------------
  // The assistant's choices, CLI and conversation (core/assistant/); null in
  // the restore-only application.
  Assistant& assistant() { return *assistant_; }
  // Carrying out one action the assistant proposed (assistant/apply_action.cpp).
  Json ai_apply_action(const Json& action);

  std::unique_ptr<ProcessRunner> processes;
  std::unique_ptr<HttpClient> http;

  // ---- Host link and platform services ---------------------------------------
  QueueTable queue_all;
  EventTable event_all;

 private:
  // Declared before the native layer so they outlive it: its hook threads
  // call into them until it is gone.
  std::unique_ptr<FenceWindows> fence_windows_;
  std::unique_ptr<SystemGlue> system_glue_;

 public:
  std::unique_ptr<FenceNative> native;
  std::unique_ptr<IconExtractor> icons;
  std::unique_ptr<DesktopScanner> scanner;
  std::unique_ptr<ShellOps> shell;
  std::unique_ptr<ShellLauncher> launcher;  // null: opening items is not available
  std::shared_ptr<WebViewHost> webview;
  WindowId main_window = 0;

 private:
  // The assistant reaches the program through assistant_host_, made first
  // and gone last; it goes before the services it uses.
  std::unique_ptr<AssistantHost> assistant_host_;
  std::unique_ptr<Assistant> assistant_;

  // Held only while a fence is appended or removed together with its save.
  std::mutex fences_lock_;
  mutable std::mutex missing_mu_;
  std::set<std::string> missing_paths_;  // under missing_mu_
  std::atomic<std::int64_t> state_seq_{0};

  std::atomic<bool> stop_{false};
  RecoveryNotes recovery_notes_;
  SettingsStore settings_{SETTINGS_FILE, SUPPORTED_LANGS, recovery_notes_};
  FenceStore fence_store_{FENCES_FILE, recovery_notes_};

  ItemStore item_store_{ItemStoreSetup{APP_DIR, &fence_store_, &recovery_notes_,
                                       [this](const std::string& key, const MessageValues& values) {
                                         return tr(key, values);
                                       }}};
  // Held from the first step of construction to destruction.
  std::unique_ptr<platform::DataFolderLock> data_lock_;
  std::unique_ptr<platform::ControlServer> control_;

 private:
  void construct_after_items_hidden(Platform& platform);
  // The store's start passes and a settings file that could not be read set
  // aside, so the user hears of both at once.
  void settle_files_at_start();
  void stop_background_threads();
  // The main window shown, when there is one (system/system.cpp).
  void raise_main_window();
  // Page operations' shared steps (fences/fence_ops.cpp, items/item_ops.cpp).
  std::pair<std::int64_t, std::int64_t> default_fence_position() const;
  Json fence_not_found() const;
  Json item_not_found() const;
  // The page's answer: ok with "added" and "overview"; ok false with the
  // reasons as "error" when any path was refused.
  Json add_result(const AddOutcome& outcome);
  struct DroppedSource {
    std::optional<std::string> path;
    bool ambiguous = false;  // found in more than one desktop folder
  };
  DroppedSource resolve_dropped_source(const std::string& name, const Json& size, bool folder);
  Json add_via_dialog(const std::string& fence_id, bool folder);
  ShellLauncher& shell_launcher();

  // Started with --background (at sign-in): the main window starts hidden.
  const bool background_;
  Platform platform_;
  std::once_flag shutdown_once_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  struct BackgroundThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<BackgroundThread> threads_;
  std::mutex threads_mu_;
};

}  // namespace quillet
