// The Linux desktop: GTK and WebKitGTK windows, the X11 fence layer and the
// AppIndicator tray.
#include <fstream>
#include <sstream>

#include "app/platform_factory.h"
#include "platform/linux/fence_native_x11.h"
#include "platform/linux/system_integration_linux.h"
#include "platform/linux/tray_appindicator.h"
#include "platform/linux/webview_gtk.h"
#include "platform/shell_launcher.h"
#include "platform/system_paths.h"

namespace quillet {

namespace {

std::string read_bridge_script() {
  std::ifstream in(platform::executable_dir() + "/html/bridge.js", std::ios::binary);
  if (!in) throw std::runtime_error("cannot read html/bridge.js beside the program");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void add_system_services(Platform& p) {
  p.make_launcher = [] { return make_shell_launcher(); };
  p.make_system = [] { return make_system_integration(); };
}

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
  p.make_tray = [] { return make_appindicator_tray(); };
  return p;
}

}  // namespace quillet
