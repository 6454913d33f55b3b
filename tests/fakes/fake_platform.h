// Recording fakes at the platform interfaces, so the application's own logic
// runs for real without a display. Each fake records what the application
// asked of it; tests read the records through the shared Recorder.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/headless/headless_services.h"
#include "platform/platform.h"

namespace quillet::testing {

struct Recorder {
  mutable std::mutex mu;
  std::vector<std::pair<WindowId, std::string>> scripts;  // evaluate_js calls
  std::vector<WindowId> destroyed;
  std::vector<std::string> tray_events;                   // "start", "rebuild", "stop"
  std::vector<std::vector<std::string>> tray_labels;
  std::map<NativeHandle, Rect> rects;                     // what get_rect answers
  std::vector<int> exits;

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
  WindowId create_window(const WindowOptions&) override { return next_++; }
  void evaluate_js(WindowId w, const std::string& s) override {
    std::lock_guard lock(rec_->mu);
    rec_->scripts.emplace_back(w, s);
  }
  void show(WindowId) override {}
  void hide(WindowId) override {}
  void destroy(WindowId w) override {
    std::lock_guard lock(rec_->mu);
    rec_->destroyed.push_back(w);
  }
  void on_closing(WindowId, std::function<bool()>) override {}
  std::optional<std::vector<std::string>> file_dialog(DialogKind, bool, const std::vector<std::string>&) override {
    return std::nullopt;
  }
  void run(const RunOptions&, std::function<void()>) override {}
  void quit() override {}

 private:
  std::shared_ptr<Recorder> rec_;
  WindowId next_ = 100;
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

 private:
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
  p.make_scanner = [] { return std::make_unique<NullDesktopScanner>(); };
  p.make_shell = [] { return std::make_unique<NullShellOps>(); };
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
