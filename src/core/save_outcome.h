// Whether the saves made while a bridge call ran reached the disk. A change
// that only lives in memory is lost at the next crash, so the call must say
// so instead of answering that all is well. Saves report here; the bridge
// opens a scope around each call on the calling thread.
#pragma once

#include <optional>
#include <string>

namespace quillet {

struct SaveFailure {
  std::string file;   // the file's name, as the user sees it in the data folder
  std::string error;  // what the system said
};

class SaveOutcomeScope {
 public:
  SaveOutcomeScope();
  ~SaveOutcomeScope();
  SaveOutcomeScope(const SaveOutcomeScope&) = delete;
  SaveOutcomeScope& operator=(const SaveOutcomeScope&) = delete;

  // The last failed save of each file whose latest save failed; a later
  // successful save of the same file clears it.
  std::optional<SaveFailure> failure() const;

 private:
  friend void note_save(const std::string& file, const std::optional<std::string>& error);
  SaveOutcomeScope* outer_;
  std::optional<SaveFailure> fences_, settings_;
};

// Called by every save of fences.json or settings.json with its outcome; does
// nothing on a thread without a scope (background loops log instead).
void note_save(const std::string& file, const std::optional<std::string>& error);

}  // namespace quillet
