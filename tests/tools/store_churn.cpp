// store_churn DATA_DIR DESKTOP_DIR SEED
//
// Adds desktop items to fences and removes them again, endlessly, through the
// application's own item store, restarting the application now and then (exit
// pass, then reconciliation and the start pass). A test kills it at random
// moments and checks that no file was lost or overwritten.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/desktop_scan.h"
#include "core/items/item_names.h"
#include "core/model/ids.h"
#include "core/quillet_app.h"
#include "platform/desktop_dirs.h"
#include "platform/headless/headless_services.h"

using namespace quillet;

namespace {

Platform churn_platform() {
  Platform p;
  p.make_native = [] { return std::make_unique<NullFenceNative>(); };
  p.make_icons = [](const std::string&) { return std::make_unique<PlaceholderIconExtractor>(); };
  p.make_scanner = [] { return std::make_unique<FolderDesktopScanner>(platform::user_desktop_dirs); };
  p.make_shell = [] { return std::make_unique<NullShellOps>(); };
  return p;
}

// Mirrors what adding by path does: place, record, save.
void add_one(QuilletApp& app, const std::string& src, const std::string& fence_id) {
  std::string id = new_id();
  std::string placed = app.item_store().place_file(src, fence_id, "move", id);
  if (placed == src) return;
  std::string name = item_name(placed);
  app.fence_store().update(fence_id, [&](Fence& f) {
    f.items.push_back(Item{id, name, placed, item_type_of(placed), src});
  });
  app.item_store().save_after_moves();
}

// Mirrors removing an item: give it back, drop the record, save.
void remove_one(QuilletApp& app, const std::string& fence_id, const Item& item) {
  app.item_store().give_back(item);
  app.fence_store().update(fence_id, [&](Fence& f) {
    std::erase_if(f.items, [&](const Item& it) { return it.id == item.id; });
  });
  app.item_store().save_after_moves();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: store_churn DATA_DIR DESKTOP_DIR SEED\n";
    return 2;
  }
  std::string data = argv[1], desktop = argv[2];
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
  AppResources resources{"/nonexistent-module-dir", "<html></html>", "<html></html>"};
  for (;;) {
    auto app = std::make_unique<QuilletApp>(churn_platform(), resources, data);
    int ops = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < ops; ++i) {
      const std::vector<Fence> fences = app->fence_store().all();
      if (fences.empty()) break;
      const Fence& fence = fences[rng() % fences.size()];
      const std::string& fence_id = fence.id;
      if (rng() % 2 == 0) {
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(desktop)) {
          std::string name = e.path().filename().string();
          if (!name.empty() && name[0] != '.') entries.push_back(e.path().string());
        }
        if (!entries.empty()) add_one(*app, entries[rng() % entries.size()], fence_id);
      } else if (!fence.items.empty()) {
        remove_one(*app, fence_id, fence.items[rng() % fence.items.size()]);
      }
    }
    app->shutdown();
  }
}
