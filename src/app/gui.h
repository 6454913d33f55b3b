// The program's entry points, exported from the quillet library.
#pragma once

#include <string>

#include "core/host_link.h"

#if defined(_WIN32)
#define QUILLET_EXPORT __declspec(dllexport)
#else
#define QUILLET_EXPORT __attribute__((visibility("default")))
#endif

namespace quillet {

struct GuiOptions {
  std::string data_dir;  // empty: the platform's default data folder
};

// Starts the whole program and returns when it ends. A host passes its queue
// and event tables (either may be empty). A fatal failure is printed, moved
// items are put back on the desktop, and the failure is raised again.
QUILLET_EXPORT void GUI(QueueTable queue_all, EventTable event_all, bool background = false,
                        const GuiOptions& options = {});

// The program's own start: GUI with empty host tables. When another Quillet
// already owns the data folder, it is asked to show its main window (unless
// `background`) and this start ends at once. Returns the exit code: 0 when it
// ends normally or handed over, 1 after a fatal failure or when the folder
// stayed busy, 2 when the platform's web view cannot run here (the user is
// told what to install; the items are back on the desktop, as after any
// failure).
QUILLET_EXPORT int run_gui(bool background, const GuiOptions& options);

// `quillet --call NAME ARGS`: runs one operation and prints its JSON result as
// one line. When Quillet is running with the data folder, the running
// program carries it out; otherwise it runs here without any window, tray or
// hook, and shuts down. Returns the exit code: 0 on success, 1 for an unknown
// operation, a failure or a folder that stayed busy (message on standard
// error).
QUILLET_EXPORT int run_call(const std::string& name, const std::string& args_json, const GuiOptions& options);

// `quillet --restore-desktop`: puts every item the store holds for the desktop
// back in its place (after settling any move a crash interrupted) without any
// window or platform service, printing one line per item moved back or left
// where it is. The way out when the program itself will not start. Returns 0,
// or 1 while Quillet is running with the data folder (it owns the files).
QUILLET_EXPORT int run_restore_desktop(const GuiOptions& options);

}  // namespace quillet
