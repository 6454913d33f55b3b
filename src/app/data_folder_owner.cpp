#include "app/data_folder_owner.h"

#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "platform/control_channel.h"
#include "platform/data_folder_lock.h"
#include "platform/system_paths.h"

namespace quillet {

std::string data_folder_of(const GuiOptions& options) {
  std::string dir = options.data_dir.empty() ? platform::default_app_dir() : options.data_dir;
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

namespace {

// Free when nobody holds the lock: taken and let go at once. A folder that
// does not exist yet has no owner.
bool folder_free(const std::string& data_dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(fs_path(data_dir), ec)) return true;
  try {
    return platform::try_lock_data_folder(data_dir) != nullptr;
  } catch (...) {
    return true;  // the start itself will say what is wrong with the folder
  }
}

}  // namespace

OwnerLookup ask_owner_or_wait(const std::string& data_dir, const std::string& request,
                              std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (auto answer = platform::send_control_request(data_dir, request)) return {std::move(answer), false};
    if (folder_free(data_dir)) return {std::nullopt, true};
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string busy_message(const std::string& data_dir) {
  return "Quillet is busy with the data folder " + data_dir +
         " (another command is still running with it); try again in a moment";
}

}  // namespace quillet
