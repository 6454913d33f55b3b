// The restore-only application the command line uses when the program itself
// will not start, and what the start set right, for the main window.
#include <filesystem>

#include "core/paths.h"
#include "core/quillet_app.h"
#include "platform/fs.h"

namespace quillet {

namespace fs = std::filesystem;

QuilletApp::QuilletApp(RestoreOnly, const std::string& data_dir)
    : APP_DIR(data_dir_or_default(data_dir)),
      FENCES_FILE(join_path(APP_DIR, "fences.json")),
      SETTINGS_FILE(join_path(APP_DIR, "settings.json")),
      ICON_CACHE_DIR(join_path(APP_DIR, "icon_cache")),
      background_(true) {
  owners_.app = this;
  owners_.overview = &overview_;
  // A folder that was never used holds nothing to put back, and stays unmade.
  std::error_code ec;
  if (fs::is_directory(fs_path(APP_DIR), ec)) {
    data_lock_ = platform::try_lock_data_folder(APP_DIR);
    if (!data_lock_) throw DataFolderBusy(APP_DIR);
  }
  settings_.load();
  fence_store_.load(record_defaults());
  item_store_.settle_journal();
  settle_files_at_start();
}

void QuilletApp::settle_files_at_start() {
  item_store_.settle_at_start();
  if (settings_.unreadable()) settings_.save();
}

}  // namespace quillet
