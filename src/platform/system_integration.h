// The desktop services behind the main window: starting with the user's
// session, the desktop wallpaper and screen, the default handler for links and
// folders, and the dark window decoration.
//
// Safe to call from any thread; nothing here touches the UI toolkit. Failures
// are reported by throwing std::runtime_error with the system's own message;
// the application decides what a failure means for the page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fence_native.h"

namespace quillet {

struct ScreenSize {
  int w = 0, h = 0;  // 0: unknown
};

class SystemIntegration {
 public:
  virtual ~SystemIntegration() = default;

  // Registers `program` with `args` to start with the user's session under
  // `name`, replacing an earlier registration of that name.
  virtual void set_autostart_entry(const std::string& name, const std::string& program,
                                   const std::vector<std::string>& args) = 0;
  // Removes the registration; one that does not exist is no failure.
  virtual void remove_autostart_entry(const std::string& name) = 0;

  // The picture the desktop currently shows; empty when it shows none.
  virtual std::string wallpaper_path() = 0;
  virtual ScreenSize screen_size() = 0;
  // The image at `path` as JPEG bytes at `quality`, shrunk to fit within
  // max_w x max_h with its aspect ratio kept (never enlarged), colour only.
  virtual std::string shrink_to_jpeg(const std::string& path, int max_w, int max_h, int quality) = 0;

  // Opens a web address, another URI or a path with the desktop's default
  // handler, as a double click in the file manager would.
  virtual void open_with_default(const std::string& target) = 0;

  // Asks for the dark variant of the window's decoration; best effort.
  virtual void request_dark_title_bar(NativeHandle window) = 0;
};

}  // namespace quillet
