// The tray icon on Linux desktops: a StatusNotifierItem through
// libayatana-appindicator3, which falls back to an XEmbed icon by itself where
// no StatusNotifier host runs.
//
// The indicator and its menu live on the GTK UI thread (gtk_ui_thread.h).
// Menu clicks arrive there and are handed to the tray's own action thread, so
// an action may block (quitting destroys windows through the UI thread)
// without freezing the menu. The first entry is also the secondary-activate
// target (a middle click on the icon); a StatusNotifier host opens the menu
// on a plain click.
#pragma once

#include <memory>

#include "platform/tray.h"

namespace quillet {

std::unique_ptr<Tray> make_appindicator_tray();

}  // namespace quillet
