// control_owner_standin DATA_DIR SIGNAL_DIR
//
// Owns DATA_DIR as the running program does and serves its control channel,
// over headless services instead of a browser, so tests can start quillet.exe
// beside a running owner where Wine has no WebView2. It creates
// SIGNAL_DIR/ready once the channel is up, appends "show <window>" to
// SIGNAL_DIR/shown.log each time its main window is asked to show, and shuts
// down when SIGNAL_DIR/stop appears.
// Exit codes: 0 after the shutdown, 3 when another process owns DATA_DIR,
// 1 on any other failure.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/desktop_scan.h"
#include "core/quillet_app.h"
#include "platform/desktop_dirs.h"
#include "platform/headless/headless_services.h"

using namespace quillet;

namespace {

// A main window that only notes when it is asked to show.
class NotedWindows : public HeadlessWebViewHost {
 public:
  explicit NotedWindows(std::string log) : log_(std::move(log)) {}
  void show(WindowId window) override {
    std::lock_guard lock(mu_);
    std::ofstream(log_, std::ios::app) << "show " << window << "\n";
  }

 private:
  std::mutex mu_;
  std::string log_;
};

Platform standin_platform(std::shared_ptr<WebViewHost> webview) {
  Platform p;
  p.make_native = [] { return std::make_unique<NullFenceNative>(); };
  p.make_icons = [](const std::string&) { return std::make_unique<PlaceholderIconExtractor>(); };
  p.make_scanner = [] { return std::make_unique<FolderDesktopScanner>(platform::user_desktop_dirs); };
  p.make_shell = [] { return std::make_unique<NullShellOps>(); };
  p.webview = std::move(webview);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: control_owner_standin DATA_DIR SIGNAL_DIR\n";
    return 2;
  }
  const std::string data = argv[1], signals = argv[2];
  try {
    auto webview = std::make_shared<NotedWindows>(signals + "/shown.log");
    AppResources resources{"/nonexistent-module-dir", "<html></html>", "<html></html>"};
    auto app = std::make_unique<QuilletApp>(standin_platform(webview), resources, data);
    // What run() does before its main loop, without the loop: the main
    // window, then the channel.
    app->main_window = webview->create_window(WindowOptions{});
    app->serve_control_channel();
    std::ofstream(signals + "/ready") << "ready\n";
    std::cout << "serving " << data << std::endl;
    while (!std::filesystem::exists(signals + "/stop")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app->shutdown();
    app.reset();
    std::cout << "stopped" << std::endl;
    return 0;
  } catch (const DataFolderBusy& e) {
    std::cerr << e.what() << std::endl;
    return 3;
  } catch (const std::exception& e) {
    std::cerr << "control_owner_standin: " << e.what() << std::endl;
    return 1;
  }
}
