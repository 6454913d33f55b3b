// quillet [--background] [--data-dir DIR]
// quillet [--data-dir DIR] --call NAME [JSON-ARRAY-OF-ARGS]
// quillet [--data-dir DIR] --restore-desktop
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "app/gui.h"
#include "platform/startup_notice.h"

namespace {

void usage(std::ostream& out) {
  out << "usage: quillet [--background] [--data-dir DIR]\n"
         "       quillet [--data-dir DIR] --call NAME [JSON-ARRAY-OF-ARGS]\n"
         "       quillet [--data-dir DIR] --restore-desktop\n";
}

}  // namespace

// Options are read left to right, so a later --data-dir replaces an earlier one. An option missing
// its value, such as a trailing "--data-dir", fails its "i + 1 < argc" test and ends in the
// unknown-option branch with exit code 2.
int main(int argc, char** argv) {
  quillet::GuiOptions options;
  bool background = false;
  std::string call_name, call_args;
  bool call = false;
  bool restore_desktop = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--background") {
      background = true;
    } else if (a == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (a == "--call" && i + 1 < argc) {
      call = true;
      call_name = argv[++i];
      // The word after NAME is taken as its JSON arguments unless it starts with "--". So "--call
      // foo --data-dir D" leaves call_args empty and still reads the data folder.
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) call_args = argv[++i];
    } else if (a == "--restore-desktop") {
      restore_desktop = true;
    } else if (a == "--help" || a == "-h") {
      usage(std::cout);
      return 0;
    } else {
      std::cerr << "quillet: unknown or incomplete option " << a << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  // Only the two command-line modes attach to the parent console, so their printed lines reach it.
  // When both are given, --restore-desktop wins over --call.
  if (restore_desktop || call) quillet::platform::use_parent_console();
  if (restore_desktop) return quillet::run_restore_desktop(options);
  if (call) return quillet::run_call(call_name, call_args, options);
  return quillet::run_gui(background, options);
}
