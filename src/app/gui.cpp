#include "app/gui.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>

#include "app/platform_factory.h"
#include "app/startup_failure.h"
#include "core/bridge.h"
#include "core/log.h"
#include "core/quillet_app.h"
#include "platform/startup_notice.h"
#include "platform/system_paths.h"
#include "platform/termination.h"

namespace quillet {

void GUI(QueueTable queue_all, EventTable event_all, bool background, const GuiOptions& options) {
  try {
    log_line("run model --> " + platform::executable_name());
  } catch (...) {
  }
  platform::prepare_gui_process();

  std::unique_ptr<QuilletApp> app;
  try {
    AppResources resources = load_resources(platform::executable_dir());
    app = std::make_unique<QuilletApp>(desktop_platform(), std::move(resources), options.data_dir,
                                       std::move(queue_all), std::move(event_all), background);
    app->run();
  } catch (const std::exception& e) {
    if (app) {
      try {
        app->_restore_items_to_desktop();
      } catch (...) {
      }
    }
    log_line(std::string("[GUI] fatal: ") + e.what());
    log_line(std::string("  (") + typeid(e).name() + ")");
    throw;
  }
}

int run_gui(bool background, const GuiOptions& options) {
  try {
    GUI({}, {}, background, options);
    return 0;
  } catch (const WebViewUnavailable& e) {
    try {
      std::string app_dir = options.data_dir.empty() ? platform::default_app_dir() : options.data_dir;
      platform::show_startup_notice("Quillet", webview_unavailable_text(e, stored_language(app_dir)));
    } catch (...) {
    }
    return 2;
  } catch (const std::exception&) {
    return 1;
  }
}

int run_call(const std::string& name, const std::string& args_json, const GuiOptions& options) {
  log_to_stderr(true);
  Json args = Json::array();
  if (!args_json.empty()) {
    try {
      args = Json::parse(args_json);
    } catch (const std::exception& e) {
      std::cerr << "Arguments are not valid JSON: " << e.what() << std::endl;
      return 1;
    }
    if (!args.is_array()) {
      std::cerr << "Arguments must be a JSON array, for example '[\"id\", 3]'" << std::endl;
      return 1;
    }
  }
  if (!bridge_table().find(name)) {
    std::cerr << "Unknown operation: " << name << std::endl;
    return 1;
  }
  // Ctrl+C, a kill or a closed terminal while items sit in the store runs the
  // same shutdown as the end of the call: every item goes back first.
  struct Session {
    std::mutex mu;
    QuilletApp* app = nullptr;
    std::optional<int> interrupted;
  } session;
  auto finish_interrupted = [](QuilletApp& app, int code) {
    app._shutdown();
    std::cerr << "quillet: interrupted; every item is back on the desktop" << std::endl;
    std::_Exit(code);
  };
  platform::TerminationWatch watch([&session, &finish_interrupted](int code) {
    std::lock_guard lock(session.mu);
    session.interrupted = code;
    if (session.app) finish_interrupted(*session.app, code);
  });

  std::unique_ptr<QuilletApp> app;
  try {
    app = std::make_unique<QuilletApp>(command_line_platform(), load_resources(platform::executable_dir()),
                                       options.data_dir);
  } catch (const std::exception& e) {
    std::cerr << "Quillet could not start: " << e.what() << std::endl;
    return 1;
  }
  {
    std::lock_guard lock(session.mu);
    session.app = app.get();
    if (session.interrupted) finish_interrupted(*app, *session.interrupted);
  }
  BridgeReply reply = app->call(name, args);
  app->_shutdown();
  {
    // The watch may be putting items back this very moment; it ends the
    // process itself when done, and the application must outlive it.
    std::lock_guard lock(session.mu);
    session.app = nullptr;
  }
  if (!reply.ok) {
    std::cerr << reply.error << std::endl;
    return 1;
  }
  std::string line = dump_line(reply.result) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int run_restore_desktop(const GuiOptions& options) {
  auto print = [](const std::string& text) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  try {
    QuilletApp app(QuilletApp::RestoreOnly{}, options.data_dir);
    app._restore_items_to_desktop(print);
  } catch (const std::exception& e) {
    // Whatever could be put back has been; say what stopped the rest.
    print(std::string("could not restore everything: ") + e.what());
  }
  return 0;
}

}  // namespace quillet
