#include "app/platform_factory.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/desktop_scan.h"
#include "platform/desktop_dirs.h"
#include "platform/headless/headless_services.h"
#if QUILLET_DESKTOP_LINUX
#include "platform/linux/system_integration_linux.h"
#include "platform/linux/tray_appindicator.h"
#endif
#if QUILLET_DESKTOP_WIN32
#include "platform/win32/system_integration_win32.h"
#include "platform/win32/tray_win32.h"
#endif
#include "platform/system_paths.h"
#if defined(__linux__)
#include "platform/linux/fence_native_x11.h"
#include "platform/linux/webview_gtk.h"
#endif
#if defined(_WIN32)
#include "core/paths.h"
#include "platform/win32/webview_win32.h"
#endif

namespace quillet {

Platform command_line_platform() {
  Platform p;
  p.make_native = [] { return std::make_unique<NullFenceNative>(); };
  p.make_icons = [](const std::string& cache_dir) { return make_icon_extractor(cache_dir); };
  p.make_scanner = [] { return std::make_unique<FolderDesktopScanner>(platform::user_desktop_dirs); };
  p.make_shell = [] { return make_shell_ops(); };
  p.make_process_runner = [] { return make_process_runner(); };
  p.make_http_client = [] { return make_http_client(); };
#ifdef QUILLET_HAS_SHELL_LAUNCHER
  p.make_launcher = [] { return make_shell_launcher(); };
#endif
  p.exit_process = [](int code) { std::_Exit(code); };
#if QUILLET_DESKTOP_LINUX
  p.make_system = [] { return make_system_integration(); };
#endif
#if QUILLET_DESKTOP_WIN32
  p.make_system = [] { return make_system_integration(); };
#endif
  return p;
}

#if defined(__linux__)

namespace {

std::string read_bridge_script() {
  std::ifstream in(platform::executable_dir() + "/html/bridge.js", std::ios::binary);
  if (!in) throw std::runtime_error("cannot read html/bridge.js beside the program");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Platform desktop_platform() {
  Platform p = command_line_platform();
  auto host = std::make_shared<GtkWebViewHost>(read_bridge_script());
  p.webview = host;
  std::weak_ptr<GtkWebViewHost> weak_host = host;
  p.make_native = [weak_host]() -> std::unique_ptr<FenceNative> {
    auto native = make_fence_native();
    // Files dropped from a file manager arrive in the web view, which knows
    // their paths; the fence layer knows which fence the window is.
    if (auto* x11 = dynamic_cast<X11FenceNative*>(native.get()); x11 && !weak_host.expired()) {
      auto h = weak_host.lock();
      h->set_file_drop_sink(
          [x11](std::int64_t xid, const std::vector<std::string>& paths) { x11->deliver_drop(xid, paths); });
      h->set_display_lost_hook([x11] { x11->mark_display_lost(); });
    }
    return native;
  };
#if QUILLET_DESKTOP_LINUX
  p.make_tray = [] { return make_appindicator_tray(); };
#endif
  return p;
}

#elif defined(_WIN32)

Platform desktop_platform() {
  Platform p = command_line_platform();
  // The same page shim as on Linux; it finds WebView2's messaging itself.
  auto host = std::make_shared<win32::Win32WebViewHost>(
      read_file(join_path(join_path(platform::executable_dir(), "html"), "bridge.js")));
  p.webview = host;
  std::weak_ptr<win32::Win32WebViewHost> weak_host = host;
  p.make_native = [weak_host]() -> std::unique_ptr<FenceNative> {
    auto native = make_fence_native();
    // The web view covers the fence window, so files dragged from Explorer
    // land in the page; the host reads their paths from the dropped File
    // objects, and the fence layer knows which fence the window is.
    if (auto h = weak_host.lock()) {
      FenceNative* layer = native.get();
      h->set_file_drop_sink([layer](std::int64_t hwnd, const std::vector<std::string>& paths) {
        layer->deliver_drop(hwnd, paths);
      });
    }
    return native;
  };
#if QUILLET_DESKTOP_WIN32
  p.make_tray = [] { return make_win32_tray(); };
#endif
  return p;
}

#else

Platform desktop_platform() {
  Platform p = command_line_platform();
  p.make_native = [] { return make_fence_native(); };
  p.webview = std::make_shared<HeadlessWebViewHost>();
  return p;
}

#endif

}  // namespace quillet
