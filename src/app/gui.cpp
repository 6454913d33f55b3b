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
#include "app/data_folder_owner.h"
#include "core/bridge.h"
#include "core/control_protocol.h"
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
    log_caught("[GUI] cannot name the running program");
  }
  platform::prepare_gui_process();

  std::unique_ptr<QuilletApp> app;
  try {
    AppResources resources = load_resources(platform::executable_dir());
    app = std::make_unique<QuilletApp>(desktop_platform(), std::move(resources), options.data_dir,
                                       std::move(queue_all), std::move(event_all), background);
    app->run();
  } catch (const DataFolderBusy&) {
    throw;  // nothing was touched; the caller hands the start over
  } catch (const std::exception& e) {
    if (app) {
      try {
        app->item_store().restore_to_desktop();
      } catch (const std::exception& restore_error) {
        log_line(std::string("[GUI] could not put the items back on the desktop: ") + restore_error.what());
      } catch (...) {
        log_line("[GUI] could not put the items back on the desktop");
      }
    }
    log_line(std::string("[GUI] fatal: ") + e.what());
    log_line(std::string("  (") + typeid(e).name() + ")");
    throw;
  }
}

int run_gui(bool background, const GuiOptions& options) {
  // A second start shows the running program's window and goes; with
  // --background (a second autostart) it just goes.
  const std::string dir = data_folder_of(options);
  OwnerLookup owner =
      ask_owner_or_wait(dir, control_request(background ? "get_initial_state" : "show_main_window", Json::array()));
  if (owner.answer) {
    log_line("[GUI] Quillet is already running with " + dir + (background ? "" : "; its window is shown"));
    return 0;
  }
  if (!owner.free) {
    log_line("[GUI] " + busy_message(dir));
    return 1;
  }
  try {
    GUI({}, {}, background, options);
    return 0;
  } catch (const DataFolderBusy&) {
    log_line("[GUI] " + busy_message(dir));
    return 1;
  } catch (const WebViewUnavailable& e) {
    try {
      std::string app_dir = options.data_dir.empty() ? platform::default_app_dir() : options.data_dir;
      platform::show_startup_notice("Quillet", webview_unavailable_text(e, stored_language(app_dir)));
    } catch (const std::exception& notice_error) {
      log_line(std::string("[GUI] cannot show why the windows are unavailable: ") + notice_error.what());
    } catch (...) {
      log_line("[GUI] cannot show why the windows are unavailable");
    }
    return 2;
  } catch (const std::exception&) {
    return 1;
  }
}

namespace {

// A call's outcome as the command line gives it: the result as one line on
// standard output (exit 0), or the failure on standard error (exit 1).
int print_outcome(bool ok, const Json& result, const std::string& error) {
  if (!ok) {
    std::cerr << error << std::endl;
    return 1;
  }
  std::string line = dump_line(result) + "\n";
  // A script reading the answer must not take a lost one (full disk, closed
  // pipe) for success.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    std::cerr << "cannot write the answer to standard output" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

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
  // same shutdown as the end of the call: every item goes back first. While
  // the call is only sent to the running program there is nothing of ours
  // to put back, and while the application is being made, it is finished
  // first.
  struct Session {
    std::mutex mu;
    QuilletApp* app = nullptr;
    bool constructing = false;
    std::optional<int> interrupted;
  } session;
  auto finish_interrupted = [](QuilletApp& app, int code) {
    app.shutdown();
    std::cerr << "quillet: interrupted; every item is back on the desktop" << std::endl;
    std::_Exit(code);
  };
  platform::TerminationWatch watch([&session, &finish_interrupted](int code) {
    std::lock_guard lock(session.mu);
    session.interrupted = code;
    if (session.app) finish_interrupted(*session.app, code);
    if (!session.constructing) std::_Exit(code);
  });

  // The program that owns the data folder runs the call itself: working
  // beside it would put its items back and overwrite its records.
  const std::string dir = data_folder_of(options);
  const std::string request = control_request(name, args);
  std::unique_ptr<QuilletApp> app;
  for (;;) {
    OwnerLookup owner = ask_owner_or_wait(dir, request);
    if (owner.answer) {
      ControlReply reply = read_control_reply(*owner.answer);
      return print_outcome(reply.ok, reply.result, reply.error);
    }
    if (!owner.free) {
      std::cerr << busy_message(dir) << std::endl;
      return 1;
    }
    {
      std::lock_guard lock(session.mu);
      session.constructing = true;
    }
    try {
      app = std::make_unique<QuilletApp>(command_line_platform(), load_resources(platform::executable_dir()),
                                         options.data_dir);
      break;
    } catch (const DataFolderBusy&) {
      // Taken between the look and the start: look again.
      std::lock_guard lock(session.mu);
      session.constructing = false;
      if (session.interrupted) std::_Exit(*session.interrupted);
    } catch (const std::exception& e) {
      std::cerr << "Quillet could not start: " << e.what() << std::endl;
      return 1;
    }
  }
  {
    std::lock_guard lock(session.mu);
    session.app = app.get();
    if (session.interrupted) finish_interrupted(*app, *session.interrupted);
  }
  BridgeReply reply = app->call(name, args);
  app->shutdown();
  {
    // The watch may be putting items back this very moment; it ends the
    // process itself when done, and the application must outlive it.
    std::lock_guard lock(session.mu);
    session.app = nullptr;
    session.constructing = false;
  }
  return print_outcome(reply.ok, reply.result, reply.error);
}

int run_restore_desktop(const GuiOptions& options) {
  auto print = [](const std::string& text) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  try {
    QuilletApp app(QuilletApp::RestoreOnly{}, options.data_dir);
    app.item_store().restore_to_desktop(print);
  } catch (const DataFolderBusy&) {
    // The running program owns the files and puts them back when it quits.
    std::cerr << "Quillet is running with the data folder " << data_folder_of(options)
              << "; quit it instead (from its tray icon): quitting puts every item back on the desktop" << std::endl;
    return 1;
  } catch (const std::exception& e) {
    // Whatever could be put back has been; say what stopped the rest.
    print(std::string("could not restore everything: ") + e.what());
  }
  return 0;
}

}  // namespace quillet
