// QuilletApp: the application's lifecycle and the wiring between the owners
// of its state. Pages and the command line call operations by name through
// the bridge table (bridge.h); each operation runs on the owner whose state
// it works on. Where things live:
//   app_wiring.cpp      construction: the owners made and wired to each other
//   app_lifecycle.cpp   run, start callback, background threads, host queue,
//                       shutdown, quit
//   app_ops.cpp         a bridge call run on its owner, and the application's
//                       own operations: language, messages, the main window,
//                       what the start set right
//   settings/           settings.json (SettingsStore)
//   fences/             the fence records (FenceStore), the fence windows
//                       (FenceWindows), the page operations on whole fences
//                       (FenceOps) and the main page's picture of them (Overview)
//   items/              the user's files between the desktop and the store
//                       (ItemStore: placing, giving back, the move journal, the
//                       start's recovery) and the page operations on items (ItemOps)
//   assistant/          the assistant (Assistant) and carrying out the actions
//                       it proposes (AssistantActions)
//   system/             tray, autostart, wallpaper, open-source notices (SystemGlue)
//   model/              the records: Fence, Item, Settings, their keys and ids
//
// Threads: bridge calls arrive on several worker threads at once; the host
// queue reader, the start callback and the tray run on their own threads. The
// fence records, the settings, the fence windows, the journal and the
// assistant each live in an owner under its own lock; the paths the host reported missing are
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
#include "core/assistant/apply_action.h"
#include "core/assistant/assistant.h"
#include "core/bridge.h"
#include "core/fences/fence_ops.h"
#include "core/fences/fence_store.h"
#include "core/fences/fence_windows.h"
#include "core/fences/overview.h"
#include "core/host_link.h"
#include "core/items/item_ops.h"
#include "core/items/item_store.h"
#include "core/json.h"
#include "core/messages.h"
#include "core/model/fence.h"
#include "core/model/record_defaults.h"
#include "core/recovery_notes.h"
#include "core/settings/settings_store.h"
#include "core/system/system_glue.h"
#include "platform/control_channel.h"
#include "platform/data_folder_lock.h"
#include "platform/http_client.h"
#include "platform/platform.h"
#include "platform/process_runner.h"

namespace quillet {

class QuilletApp {
 public:
  // ---- Constants -------------------------------------------------------------
  static constexpr const char* APP_NAME = "Quillet";
  static inline const std::vector<std::string> SUPPORTED_LANGS{"en", "zh-Hant"};

  // The data folder and its files, fixed at construction (the platform's
  // default data folder unless the user named another).
  const std::string APP_DIR;
  const std::string FENCES_FILE;
  const std::string SETTINGS_FILE;
  const std::string ICON_CACHE_DIR;
  const std::string MAIN_HTML;
  const std::string FENCE_HTML;
  const std::string MODULE_DIR;

  // ---- Lifecycle (app_wiring.cpp, app_lifecycle.cpp) -------------------------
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

  // ---- Bridge (app_ops.cpp) --------------------------------------------------
  // Runs one bridge operation with a JSON array of arguments. Unknown names
  // and uncaught failures come back as errors; nothing escapes.
  BridgeReply call(const std::string& name, const Json& args);

  // ---- The application's own operations (app_ops.cpp) ------------------------
  std::string tr(const std::string& key, const MessageValues& values = {}) const;
  Json set_language(const Json& lang);
  // What the start set right, for the main window (ok, notes: texts).
  Json get_recovery_notes();
  Json get_initial_state();
  // A second start's request: the main window shown and raised.
  Json show_main_window();

  // ---- The owners of the state ------------------------------------------------
  // Each owns its state under its own lock; the page operations run on them.
  SettingsStore& settings_store() { return settings_; }
  FenceStore& fence_store() { return fence_store_; }
  const FenceStore& fence_store() const { return fence_store_; }
  ItemStore& item_store() { return item_store_; }
  Overview& overview() { return overview_; }
  // What loaded records take for missing fields: new ids, item types by the
  // file system, the default title in the current language.
  RecordDefaults record_defaults() const;
  // The rest exist only once the platform's services do: not in the
  // restore-only application.
  FenceWindows& fence_windows() { return *fence_windows_; }
  FenceOps& fence_ops() { return *fence_ops_; }
  ItemOps& item_ops() { return *item_ops_; }
  SystemGlue& system_glue() { return *system_glue_; }
  Assistant& assistant() { return *assistant_; }
  AssistantActions& assistant_actions() { return *assistant_actions_; }

  // `quillet --restore-desktop`: only the data folder, the records and the
  // journal; no platform service, no window, nothing hidden. Throws
  // DataFolderBusy while another process owns the folder.
  struct RestoreOnly {};
  QuilletApp(RestoreOnly, const std::string& data_dir);

  // Paths the host reported missing, for the fence pages.
  std::set<std::string> missing_paths() const;

  // The platform's clipboard and bin, for tests that play the file manager.
  ShellOps& shell() { return *shell_; }
  // The main window, once run() has made it.
  WindowId main_window = 0;

 private:
  // The host's queues and events, and the platform's services.
  QueueTable queue_all_;
  EventTable event_all_;
  std::unique_ptr<ProcessRunner> processes_;
  std::unique_ptr<HttpClient> http_;
  // Declared before the native layer so they outlive it: its hook threads
  // call into them until it is gone.
  std::unique_ptr<FenceWindows> fence_windows_;
  std::unique_ptr<FenceOps> fence_ops_;
  std::unique_ptr<ItemOps> item_ops_;
  std::unique_ptr<SystemGlue> system_glue_;
  std::unique_ptr<FenceNative> native_;
  std::unique_ptr<IconExtractor> icons_;
  std::unique_ptr<DesktopScanner> scanner_;
  std::unique_ptr<ShellOps> shell_;
  std::unique_ptr<ShellLauncher> launcher_;  // null: opening items is not available
  std::shared_ptr<WebViewHost> webview_;

  // The assistant reaches the program through assistant_host_, made first
  // and gone last; it goes before the services it uses.
  std::unique_ptr<AssistantHost> assistant_host_;
  std::unique_ptr<Assistant> assistant_;
  std::unique_ptr<AssistantActions> assistant_actions_;
  // What each bridge call runs on; filled once, before any page can call.
  BridgeOwners owners_;

  mutable std::mutex missing_mu_;
  std::set<std::string> missing_paths_;  // under missing_mu_

  std::atomic<bool> stop_{false};
  RecoveryNotes recovery_notes_;
  SettingsStore settings_{SETTINGS_FILE, SUPPORTED_LANGS, recovery_notes_};
  FenceStore fence_store_{FENCES_FILE, recovery_notes_};
  Overview overview_{fence_store_};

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
  // The page operations' owners, made once the platform's services exist.
  void make_page_owners();
  // The main window shown, when there is one.
  void raise_main_window();
  // The main page redraws its picture of the fences (after a save).
  void tell_overview_page();

  // Started with --background (at sign-in): the main window starts hidden.
  const bool background_;
  Platform platform_;
  std::once_flag shutdown_once_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  // The main window for saves on any thread to tell; 0 until it exists.
  std::atomic<WindowId> overview_page_{0};
  struct BackgroundThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<BackgroundThread> threads_;
  std::mutex threads_mu_;
};

}  // namespace quillet
