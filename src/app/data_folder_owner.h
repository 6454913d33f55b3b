// Finding the process that owns a data folder, so a second start or a
// command line talks to it instead of working beside it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/gui.h"

namespace quillet {

// The data folder a start with these options uses, spelled as the
// application spells it.
std::string data_folder_of(const GuiOptions& options);

// What was found at a data folder within the wait: its owner's answer to the
// request, or that the folder is free to take; neither means it stayed busy
// (its owner is a command-line call, or a start that has not opened its
// channel yet).
struct OwnerLookup {
  std::optional<std::string> answer;
  bool free = false;
};
OwnerLookup ask_owner_or_wait(const std::string& data_dir, const std::string& request,
                              std::chrono::milliseconds wait = std::chrono::seconds(5));

// The message for a data folder that stayed busy.
std::string busy_message(const std::string& data_dir);

}  // namespace quillet
