// Recording fakes at the platform interfaces, so the application's own logic
// runs for real without a display. Each fake records what the application
// asked of it; tests read the records through the shared Recorder.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/headless/headless_services.h"
#include "platform/platform.h"

namespace quillet::testing {

struct Recorder {
  mutable std::mutex mu;
  std::vector<std::pair<WindowId, std::string>> scripts;  // evaluate_js calls
  std::vector<WindowId> destroyed;
  std::vector<std::string> pages;                         // the html of each window made
  std::vector<std::string> tray_events;                   // "start", "rebuild", "stop"
  std::vector<std::vector<std::string>> tray_labels;
  std::map<NativeHandle, Rect> rects;                     // what get_rect answers
  // The native window the host names for a window it made with this title,
  // or for a window a test put in place by its id; none (0) for any other,
  // as for a window the host cannot name.
  std::map<std::string, NativeHandle> handles_by_title;
  std::map<WindowId, NativeHandle> handles_by_window;
  std::vector<int> exits;

  // Fence windows, shell and desktop (what the fakes answer and what they were asked).
  std::optional<Point> cursor;                            // what get_cursor_pos answers
  std::map<NativeHandle, int> dpi;                        // get_dpi; 96 when absent
  std::vector<std::string> native_calls;                  // "move_resize 7 130 80 340 280", "hide 7"...
  std::vector<WindowId> hidden_windows;                   // web-view hide calls
  DropCallback drop_cb;
  WheelCallback wheel_cb;
  ClickCallback click_cb;
  // The file dialog answers this, or throws dialog_error when it is set.
  std::optional<std::vector<std::string>> dialog_answer;
  std::string dialog_error;
  std::vector<std::string> dialogs;                       // "open multiple=1 types=All files (*.*)"
  std::vector<std::string> desktop_dirs;
  std::vector<std::string> clipboard;                     // what paste_files answers
  bool clipboard_cut = false;
  std::vector<std::string> shell_calls;                   // "copy /p", "cut /p", "recycle /p", "properties /p"
  bool recycle_accepts = true;                            // the bin takes the file (and it leaves its place)
  bool shell_answer = true;                               // copy_files and show_properties answer this
  std::vector<std::string> launches;                      // "open /p", "show /p", "url u"
  std::optional<std::string> launch_error;

  template <class T>
  T copy(const T& field) const {
    std::lock_guard lock(mu);
    return field;
  }
  void note_native(const std::string& call) {
    std::lock_guard lock(mu);
    native_calls.push_back(call);
  }

  std::vector<std::pair<WindowId, std::string>> scripts_copy() const {
    std::lock_guard lock(mu);
    return scripts;
  }
  std::vector<std::string> tray_copy() const {
    std::lock_guard lock(mu);
    return tray_events;
  }
};

class FakeWebView : public WebViewHost {
 public:
  explicit FakeWebView(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  void set_dispatcher(BridgeDispatcher) override {}
  WindowId create_window(const WindowOptions& o) override {
    std::lock_guard lock(rec_->mu);
    rec_->pages.push_back(o.html);
    WindowId id = next_++;
    titles_[id] = o.title;
    return id;
  }
  std::int64_t native_handle(WindowId w) override {
    std::lock_guard lock(rec_->mu);
    if (auto by_window = rec_->handles_by_window.find(w); by_window != rec_->handles_by_window.end())
      return by_window->second;
    auto title = titles_.find(w);
    if (title == titles_.end()) return 0;
    auto handle = rec_->handles_by_title.find(title->second);
    return handle == rec_->handles_by_title.end() ? 0 : handle->second;
  }
  void evaluate_js(WindowId w, const std::string& s) override {
    std::lock_guard lock(rec_->mu);
    rec_->scripts.emplace_back(w, s);
  }
  void show(WindowId) override {}
  void hide(WindowId w) override {
    std::lock_guard lock(rec_->mu);
    rec_->hidden_windows.push_back(w);
  }
  void destroy(WindowId w) override {
    std::lock_guard lock(rec_->mu);
    rec_->destroyed.push_back(w);
  }
  void on_closing(WindowId, std::function<bool()>) override {}
  std::optional<std::vector<std::string>> file_dialog(DialogKind kind, bool multiple,
                                                      const std::vector<std::string>& types) override {
    std::lock_guard lock(rec_->mu);
    std::string note = kind == DialogKind::folder ? "folder" : "open";
    note += " multiple=" + std::to_string(multiple) + " types=";
    for (const auto& t : types) note += t + ";";
    rec_->dialogs.push_back(note);
    if (!rec_->dialog_error.empty()) throw std::runtime_error(rec_->dialog_error);
    return rec_->dialog_answer;
  }
  void run(const RunOptions&, std::function<void()>) override {}
  void quit() override {}

 private:
  std::shared_ptr<Recorder> rec_;
  std::atomic<WindowId> next_{100};
  std::map<WindowId, std::string> titles_;  // under rec_->mu
};

class FakeNative : public NullFenceNative {
 public:
  explicit FakeNative(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  std::optional<Rect> get_rect(NativeHandle h) override {
    std::lock_guard lock(rec_->mu);
    auto it = rec_->rects.find(h);
    if (it == rec_->rects.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Point> get_cursor_pos() override {
    std::lock_guard lock(rec_->mu);
    return rec_->cursor;
  }
  int get_dpi(NativeHandle h) override {
    std::lock_guard lock(rec_->mu);
    auto it = rec_->dpi.find(h);
    return it == rec_->dpi.end() ? 96 : it->second;
  }
  // A moved window reports its new rectangle afterwards, as a real one does.
  bool move_resize(NativeHandle h, int x, int y, int w, int hgt) override {
    std::lock_guard lock(rec_->mu);
    rec_->native_calls.push_back("move_resize " + std::to_string(h) + " " + std::to_string(x) + " " +
                                 std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(hgt));
    rec_->rects[h] = Rect{x, y, w, hgt};
    return true;
  }
  bool hide(NativeHandle h) override { return note("hide", h); }
  bool raise_in_parent(NativeHandle h) override { return note("raise_in_parent", h); }
  void release(NativeHandle h) override { note("release", h); }
  void set_drop_callback(DropCallback cb) override {
    std::lock_guard lock(rec_->mu);
    rec_->drop_cb = std::move(cb);
  }
  void set_wheel_callback(WheelCallback cb) override {
    std::lock_guard lock(rec_->mu);
    rec_->wheel_cb = std::move(cb);
  }
  void set_click_callback(ClickCallback cb) override {
    std::lock_guard lock(rec_->mu);
    rec_->click_cb = std::move(cb);
  }

 private:
  bool note(const char* what, NativeHandle h) {
    rec_->note_native(std::string(what) + " " + std::to_string(h));
    return true;
  }
  std::shared_ptr<Recorder> rec_;
};

// The clipboard, the recycle bin and the properties dialog, scripted by the recorder.
class FakeShell : public ShellOps {
 public:
  explicit FakeShell(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  bool copy_files(const std::vector<std::string>& paths, bool cut) override {
    std::lock_guard lock(rec_->mu);
    for (const auto& p : paths) rec_->shell_calls.push_back((cut ? "cut " : "copy ") + p);
    return rec_->shell_answer;
  }
  std::pair<std::vector<std::string>, bool> paste_files() override {
    std::lock_guard lock(rec_->mu);
    return {rec_->clipboard, rec_->clipboard_cut};
  }
  bool delete_to_recycle(const std::vector<std::string>& paths) override {
    std::lock_guard lock(rec_->mu);
    for (const auto& p : paths) {
      rec_->shell_calls.push_back("recycle " + p);
      std::error_code ec;
      if (rec_->recycle_accepts) std::filesystem::remove_all(p, ec);
    }
    return rec_->recycle_accepts;
  }
  bool show_properties(const std::string& path) override {
    std::lock_guard lock(rec_->mu);
    rec_->shell_calls.push_back("properties " + path);
    return rec_->shell_answer;
  }

 private:
  std::shared_ptr<Recorder> rec_;
};

class FakeScanner : public NullDesktopScanner {
 public:
  explicit FakeScanner(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  std::vector<std::string> desktop_dirs() override { return rec_->copy(rec_->desktop_dirs); }

 private:
  std::shared_ptr<Recorder> rec_;
};

class FakeLauncher : public ShellLauncher {
 public:
  explicit FakeLauncher(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  std::optional<std::string> open_path(const std::string& p) override { return note("open " + p); }
  std::optional<std::string> show_in_folder(const std::string& p) override { return note("show " + p); }
  std::optional<std::string> open_url(const std::string& u) override { return note("url " + u); }

 private:
  std::optional<std::string> note(const std::string& what) {
    std::lock_guard lock(rec_->mu);
    rec_->launches.push_back(what);
    return rec_->launch_error;
  }
  std::shared_ptr<Recorder> rec_;
};

class FakeTray : public Tray {
 public:
  explicit FakeTray(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
  void start(const std::string&, const std::string&, std::vector<TrayEntry> entries) override { note("start", entries); }
  void rebuild(std::vector<TrayEntry> entries) override { note("rebuild", entries); }
  void stop() override { note("stop", {}); }

 private:
  void note(const std::string& what, const std::vector<TrayEntry>& entries) {
    std::lock_guard lock(rec_->mu);
    rec_->tray_events.push_back(what);
    std::vector<std::string> labels;
    for (const auto& e : entries) labels.push_back(e.label);
    if (!labels.empty()) rec_->tray_labels.push_back(labels);
  }
  std::shared_ptr<Recorder> rec_;
};

// A platform of fakes sharing one recorder. `with_tray` gives a tray icon.
inline Platform fake_platform(const std::shared_ptr<Recorder>& rec, bool with_tray = false) {
  Platform p;
  p.make_native = [rec] { return std::make_unique<FakeNative>(rec); };
  p.make_icons = [](const std::string&) { return std::make_unique<PlaceholderIconExtractor>(); };
  p.make_scanner = [rec] { return std::make_unique<FakeScanner>(rec); };
  p.make_shell = [rec] { return std::make_unique<FakeShell>(rec); };
  p.make_launcher = [rec] { return std::make_unique<FakeLauncher>(rec); };
  // The assistant's programs and web request are real: tests point them at
  // scripts and servers of their own.
  p.make_process_runner = [] { return make_process_runner(); };
  p.make_http_client = [] { return make_http_client(); };
  if (with_tray) p.make_tray = [rec] { return std::make_unique<FakeTray>(rec); };
  p.webview = std::make_shared<FakeWebView>(rec);
  p.exit_process = [rec](int code) {
    std::lock_guard lock(rec->mu);
    rec->exits.push_back(code);
  };
  return p;
}

inline AppResources fake_resources() {
  return AppResources{"/nonexistent-module-dir", "<html>main</html>", "<html>fence __FENCE_ID__</html>"};
}

}  // namespace quillet::testing
