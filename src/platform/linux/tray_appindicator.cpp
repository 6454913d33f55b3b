/*
 * Puts a status-notifier icon with a menu on the desktop through libayatana-appindicator. One
 * mutex guards the shared state: the entry list, a queue of pending actions and the started and
 * stopped flags. Indicator and menu calls go to the GTK UI thread through gtk_ui::run_sync, while
 * menu clicks only queue the entry's action for a worker thread that start launches and stop ends.
 * rebuild and stop do nothing before start or after stop.
 */
#include "platform/linux/tray_appindicator.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/linux/gtk_ui_thread.h"

namespace quillet {

namespace {

// Status-notifier hosts read PNG or SVG, not ICO: prefer the PNG beside an ICO
// of the same name, and draw a plain square (15, 21, 33) when neither loads.
std::string usable_icon(const std::string& icon_path, std::string& drawn) {
  std::error_code ec;
  std::filesystem::path p(icon_path);
  if (p.extension() == ".ico") {
    auto png = p;
    png.replace_extension(".png");
    if (std::filesystem::is_regular_file(png, ec)) return png.string();
  }
  if (!icon_path.empty()) {
    // The image is loaded once only to learn whether GDK can read it, then released.
    if (GdkPixbuf* probe = gdk_pixbuf_new_from_file(icon_path.c_str(), nullptr)) {
      g_object_unref(probe);
      return icon_path;
    }
  }
  // The drawn file sits in the user's runtime folder and carries the process id, so two running
  // copies never share one.
  std::string plain = std::string(g_get_user_runtime_dir()) + "/quillet-tray-" + std::to_string(::getpid()) + ".png";
  GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
  if (!square) return {};
  // The fill colour is one 0xRRGGBBAA word: red 15, green 21, blue 33, fully opaque.
  gdk_pixbuf_fill(square, (15u << 24) | (21u << 16) | (33u << 8) | 0xFFu);
  bool saved = gdk_pixbuf_save(square, plain.c_str(), "png", nullptr, nullptr);
  g_object_unref(square);
  // drawn is set only after a successful save, so stop removes only a file this process wrote.
  if (saved) drawn = plain;
  return saved ? plain : std::string();
}

class AppIndicatorTray : public Tray {
 public:
  ~AppIndicatorTray() override { stop(); }

  void start(const std::string& title, const std::string& icon_path, std::vector<TrayEntry> entries) override {
    {
      std::lock_guard lock(mu_);
      // The flag is set under the lock before any thread starts, so a second or concurrent start
      // returns at once.
      if (started_) return;
      started_ = true;
      entries_ = std::move(entries);
    }
    worker_ = std::thread([this] { run_actions(); });
    std::string icon = usable_icon(icon_path, drawn_icon_);
    // run_sync waits until the indicator is built, which lets the lambda capture title and icon by
    // reference.
    gtk_ui::run_sync([&] {
      indicator_ = app_indicator_new("quillet", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_title(indicator_, title.c_str());
      install_menu();
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    });
  }

  void rebuild(std::vector<TrayEntry> entries) override {
    {
      std::lock_guard lock(mu_);
      if (!started_ || stopped_) return;
      entries_ = std::move(entries);
    }
    gtk_ui::run_sync([&] { install_menu(); });
  }

  void stop() override {
    {
      std::lock_guard lock(mu_);
      if (!started_ || stopped_) return;
      stopped_ = true;
    }
    // Waking the worker after stopped_ is set makes it return at once; actions still queued are
    // dropped, not run.
    cv_.notify_all();
    gtk_ui::run_sync([&] {
      if (!indicator_) return;
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    });
    // The quit entry stops the tray from the action thread itself.
    if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
    else if (worker_.joinable()) worker_.join();
    // The drawn square is removed only after the indicator has been released.
    if (!drawn_icon_.empty()) std::remove(drawn_icon_.c_str());
  }

 private:
  // Each menu item owns one ItemRef, freed by the closure's destroy notify when GTK drops the
  // item.
  struct ItemRef {
    AppIndicatorTray* tray;
    std::size_t index;
  };

  // UI thread.
  void install_menu() {
    if (!indicator_) return;
    std::vector<std::string> labels;
    {
      std::lock_guard lock(mu_);
      // Labels are copied under the lock so that no GTK call runs while holding it.
      for (const auto& e : entries_) labels.push_back(e.label);
    }
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(labels[i].c_str());
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemRef{this, i},
                            [](gpointer data, GClosure*) { delete static_cast<ItemRef*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      if (!first) first = item;
    }
    gtk_widget_show_all(menu);
    // The indicator keeps its own reference to the menu it shows.
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // With no entries there is no secondary-activate target.
    if (first) app_indicator_set_secondary_activate_target(indicator_, first);
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* ref = static_cast<ItemRef*>(data);
    ref->tray->queue(ref->index);
  }

  void queue(std::size_t index) {
    {
      std::lock_guard lock(mu_);
      // Clicks after stop, or with an index past the current list, are ignored.
      if (stopped_ || index >= entries_.size()) return;
      pending_.push_back(entries_[index].action);
    }
    cv_.notify_all();
  }

  void run_actions() {
    for (;;) {
      std::function<void()> action;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !pending_.empty(); });
        if (stopped_) return;
        action = std::move(pending_.front());
        pending_.pop_front();
      }
      try {
        // Actions run outside the lock, so an action may call rebuild or stop; an exception is
        // logged and the loop waits for the next one.
        if (action) action();
      } catch (const std::exception& e) {
        log_line(std::string("[tray] ") + e.what());
      } catch (...) {
        log_line("[tray] an entry's action failed");
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // started_ stays true after stop, so a stopped tray cannot be started again.
  bool started_ = false, stopped_ = false;
  std::vector<TrayEntry> entries_;
  std::deque<std::function<void()>> pending_;
  std::thread worker_;
  AppIndicator* indicator_ = nullptr;  // UI thread only
  std::string drawn_icon_;             // a square drawn for want of an icon file
};

}  // namespace

std::unique_ptr<Tray> make_appindicator_tray() { return std::make_unique<AppIndicatorTray>(); }

}  // namespace quillet
