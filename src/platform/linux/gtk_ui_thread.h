// The one thread of the process that may touch GTK.
//
// GTK is not thread-safe: widgets, the clipboard and the tray menu must all be
// used from the thread that runs the GTK main loop. Everything else reaches it
// through post() / run_sync(), which queue work with g_idle_add on the default
// main context.
//
// Who runs that loop:
//  - The desktop host, on its UI thread: it calls adopt_current_thread() after
//    gtk_init and before gtk_main. A host that initialised GTK without adopting
//    is recognised too (its display exists) and served through the default
//    main context all the same.
//  - When GTK was not initialised by the time the first piece of work arrives
//    (command-line runs, the shell library used on its own, tests), a private
//    thread initialises GTK and runs gtk_main for the rest of the process.
// Work runs inline when the caller is the UI thread, or when no loop iterates
// the default context yet (a host before its main loop): run_sync never waits
// on a loop that is not running. Never block the UI thread waiting for posted
// work.
#pragma once

#include <functional>

namespace quillet::gtk_ui {

// The calling thread becomes the UI thread. Returns false when another thread
// already is (work may have been posted to it).
bool adopt_current_thread();

// True when called on the UI thread.
bool on_ui_thread();

// Queues `work` on the UI thread. False when GTK cannot start (no display).
bool post(std::function<void()> work);

// Runs `work` on the UI thread and waits for it to finish; inline when already
// there. False when GTK cannot start. Exceptions from `work` are swallowed and
// logged: none may cross the GLib callback.
bool run_sync(const std::function<void()>& work);

}  // namespace quillet::gtk_ui
