#include <iostream>

#include "platform/startup_notice.h"

namespace quillet::platform {

void show_startup_notice(const std::string& title, const std::string& text) {
  std::cerr << title << ": " << text << std::endl;
}

}  // namespace quillet::platform
