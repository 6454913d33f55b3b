/*
 * Prints startup notices to standard error as "title: text", and leaves console attachment empty.
 */
#include <iostream>

#include "platform/startup_notice.h"

namespace quillet::platform {

void show_startup_notice(const std::string& title, const std::string& text) {
  std::cerr << title << ": " << text << std::endl;
}

void use_parent_console() {}

}  // namespace quillet::platform
