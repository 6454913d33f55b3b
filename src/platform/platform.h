// The platform services the application is built with. src/app fills this with
// the real implementations; tests fill it with recording fakes. Factories run at
// the point of construction where the application needs each service, so a
// failing service fails construction at the same step on every platform.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop_scanner.h"
#include "platform/fence_native.h"
#include "platform/http_client.h"
#include "platform/icon_extractor.h"
#include "platform/process_runner.h"
#include "platform/shell_launcher.h"
#include "platform/shell_ops.h"
#include "platform/system_integration.h"
#include "platform/tray.h"
#include "platform/web_view_host.h"

namespace quillet {

struct Platform {
  std::function<std::unique_ptr<FenceNative>()> make_native;
  std::function<std::unique_ptr<IconExtractor>(const std::string& cache_dir)> make_icons;
  std::function<std::unique_ptr<DesktopScanner>()> make_scanner;
  std::function<std::unique_ptr<ShellOps>()> make_shell;
  // Opening items and their folders. Empty: those requests answer an error.
  std::function<std::unique_ptr<ShellLauncher>()> make_launcher;
  // Empty: no tray icon (command-line calls, tests that do not need one).
  std::function<std::unique_ptr<Tray>()> make_tray;
  // Null: no windows at all (command-line calls).
  std::shared_ptr<WebViewHost> webview;
  // Empty: no autostart, wallpaper or default handlers.
  std::function<std::unique_ptr<SystemIntegration>()> make_system;
  // The assistant's child processes and its model-list request. Empty: the
  // assistant reports that it cannot start its program or reach the service.
  std::function<std::unique_ptr<ProcessRunner>()> make_process_runner;
  std::function<std::unique_ptr<HttpClient>()> make_http_client;
  // Ends the process at once; the tray's quit uses it.
  std::function<void(int code)> exit_process;
};

}  // namespace quillet
