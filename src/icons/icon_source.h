// Where icon pictures come from on each operating system: the shell's icons for
// a path and the pictures inside icon libraries. The caching extractor asks
// these in a fixed order and does everything else itself.
//
// Implementations are called from any thread, several at a time, and must
// guard whatever their platform needs guarded.
#pragma once

#include <string>

#include "icons/rgba_image.h"

namespace quillet::icons {

class IconSource {
 public:
  virtual ~IconSource() = default;

  // The system's largest picture for an existing path (a 256 px class icon),
  // or empty. Errors give empty.
  virtual RgbaImage jumbo_icon(const std::string& path) = 0;

  // The system's ordinary large icon for the path, asked only when the jumbo
  // one came out blank; empty when there is none. May throw.
  virtual RgbaImage large_icon(const std::string& path) = 0;

  // Picture number `index` of an icon library named by an internet shortcut
  // (anything but an .ico file, which is read without the platform's help).
  // Errors give empty.
  virtual RgbaImage library_icon(const std::string& file, int index) = 0;

  // The spelling of an absolute path that cache keys are made from: the
  // platform's case folding, so names that the file system treats as one
  // file share one key. The path as given where names are case-sensitive.
  virtual std::string fold_case(const std::string& absolute_path) { return absolute_path; }
};

}  // namespace quillet::icons
