// The Windows desktop: WebView2 windows, the Win32 fence layer and the
// notification-area icon.
#include "app/platform_factory.h"
#include "core/paths.h"
#include "platform/shell_launcher.h"
#include "platform/system_paths.h"
#include "platform/win32/system_integration_win32.h"
#include "platform/win32/tray_win32.h"
#include "platform/win32/webview_win32.h"

namespace quillet {

void add_system_services(Platform& p) {
  p.make_launcher = [] { return make_shell_launcher(); };
  p.make_system = [] { return make_system_integration(); };
}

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
  p.make_tray = [] { return make_win32_tray(); };
  return p;
}

}  // namespace quillet
