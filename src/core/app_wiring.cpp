// Construction: the data folder taken, the records loaded, the items hidden
// into their fences, then the platform's services and the owners of the
// state made and wired to each other, and last the events and calls let in.
#include "core/log.h"
#include "core/paths.h"
#include "core/quillet_app.h"
#include "platform/fs.h"
#include "platform/system_paths.h"

namespace quillet {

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

std::string load_page(const std::string& module_dir, const std::string& name) {
  std::string path = join_path(join_path(module_dir, "html"), name);
  try {
    return read_file(path);
  } catch (const std::exception&) {
    throw std::runtime_error("cannot read page " + path);
  }
}

}  // namespace

std::string data_dir_or_default(const std::string& data_dir) {
  std::string dir = data_dir.empty() ? platform::default_app_dir() : data_dir;
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

AppResources load_resources(const std::string& module_dir) {
  return AppResources{module_dir, load_page(module_dir, "index.html"), load_page(module_dir, "fence.html")};
}

QuilletApp::QuilletApp(Platform platform, AppResources resources, const std::string& data_dir, QueueTable queues,
                       EventTable events, bool background)
    : APP_DIR(data_dir_or_default(data_dir)),
      FENCES_FILE(join_path(APP_DIR, "fences.json")),
      SETTINGS_FILE(join_path(APP_DIR, "settings.json")),
      ICON_CACHE_DIR(join_path(APP_DIR, "icon_cache")),
      MAIN_HTML(std::move(resources.main_html)),
      FENCE_HTML(std::move(resources.fence_html)),
      MODULE_DIR(std::move(resources.module_dir)),
      queue_all_(std::move(queues)),
      event_all_(std::move(events)),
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
  native_ = platform.make_native ? platform.make_native() : nullptr;
  if (!native_) throw std::runtime_error("no native fence window layer");

  icons_ = platform.make_icons ? platform.make_icons(ICON_CACHE_DIR) : nullptr;
  if (!icons_) throw std::runtime_error("no icon extractor");
  scanner_ = platform.make_scanner ? platform.make_scanner() : nullptr;
  if (!scanner_) throw std::runtime_error("no desktop scanner");
  item_store_.use_scanner(scanner_.get());
  shell_ = platform.make_shell ? platform.make_shell() : nullptr;
  if (!shell_) throw std::runtime_error("no shell operations");
  launcher_ = platform.make_launcher ? platform.make_launcher() : nullptr;

  webview_ = platform.webview;
  fence_store_.on_saved([this] { tell_overview_page(); });
  fence_windows_ = std::make_unique<FenceWindows>(FenceWindowsSetup{
      FENCE_HTML, webview_, native_.get(), &fence_store_,
      [this](std::function<void()> body) { start_thread(std::move(body)); },
      [this](double seconds) { return sleep_unless_stopped(seconds); }, [this] { return stop_.load(); }});
  system_glue_ = std::make_unique<SystemGlue>(
      SystemGlueSetup{APP_DIR, MODULE_DIR, platform.make_tray, platform.make_system, native_.get(),
                      [this](const std::string& key) { return tr(key); },
                      [this](const std::string& key) { return settings_.value(key); },
                      [this](const std::string& key, Json value) {
                        settings_.set_value(key, std::move(value));
                        settings_.save();
                      },
                      [this] { raise_main_window(); }, [this] { call("fence_create", Json::array({Json::object()})); },
                      [this] { call("fence_toggle_all", Json::array()); }, [this] { quit(); }});
  processes_ = platform.make_process_runner ? platform.make_process_runner() : nullptr;
  http_ = platform.make_http_client ? platform.make_http_client() : nullptr;
  assistant_host_ = std::make_unique<AppAssistantHost>(*this);
  assistant_ = std::make_unique<Assistant>(
      AssistantSetup{APP_DIR, MODULE_DIR, processes_.get(), http_.get(), scanner_.get()}, *assistant_host_);
  make_page_owners();

  // Events and calls come in only once everything they reach exists.
  // A drop arrives on the UI thread; moving its files (possibly to another
  // volume) must not freeze every window, so it runs on a thread of its own.
  ItemOps* items = item_ops_.get();
  native_->set_drop_callback([this, items](const std::string& fence_id, const std::vector<std::string>& paths) {
    start_thread([items, fence_id, paths] { items->on_native_drop(fence_id, paths); });
  });
  FenceWindows* windows = fence_windows_.get();
  native_->set_wheel_callback(
      [windows](const std::string& fence_id, int delta) { windows->on_wheel(fence_id, delta); });
  native_->set_click_callback(
      [windows](const std::optional<std::string>& fence_id) { windows->on_mouse_down(fence_id); });
  native_->set_desktop_change_callback([windows](DesktopChange change) { windows->on_desktop_change(change); });
  if (webview_) {
    webview_->set_dispatcher([this](const std::string& name, const Json& args) { return call(name, args); });
  }
}

void QuilletApp::make_page_owners() {
  auto text = [this](const std::string& key, const MessageValues& values) { return tr(key, values); };
  fence_ops_ = std::make_unique<FenceOps>(FenceOpsSetup{&fence_store_, fence_windows_.get(), &item_store_, &overview_,
                                                        icons_.get(), text, [this] { return settings_.language(); }});
  item_ops_ = std::make_unique<ItemOps>(ItemOpsSetup{&fence_store_, &item_store_, fence_windows_.get(), &overview_,
                                                     scanner_.get(), shell_.get(), launcher_.get(), webview_, text});
  assistant_actions_ = std::make_unique<AssistantActions>(
      AssistantActionsSetup{APP_DIR, [this](const std::string& name, const Json& args) { return call(name, args); },
                            &fence_store_, &item_store_, fence_windows_.get(), &overview_, scanner_.get(), text});
  owners_ = BridgeOwners{this,
                         &overview_,
                         fence_ops_.get(),
                         item_ops_.get(),
                         system_glue_.get(),
                         assistant_.get(),
                         assistant_actions_.get()};
}

QuilletApp::~QuilletApp() {
  // Requests from the channel run on the application: they end first.
  control_.reset();
  stop_background_threads();
}

}  // namespace quillet
