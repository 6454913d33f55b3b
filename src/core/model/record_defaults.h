// What a record read from disk or sent by a page takes where a field is
// missing or unusable. The values depend on the running program (the
// interface language, the file system), so loading is handed them.
#pragma once

#include <functional>
#include <string>

namespace quillet {

struct RecordDefaults {
  std::function<std::string()> new_id;
  std::function<std::string(const std::string& path)> item_type;
  std::string fence_title;
};


}  // namespace quillet
