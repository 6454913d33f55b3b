// fences.json as text, read into and written from the records directly: the
// file is the largest the program keeps and is read at every start and
// written after every change, so it skips the JSON tree that every other file
// goes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/fence.h"
#include "core/model/record_defaults.h"

namespace quillet {

// The fences a fences.json text holds, made whole exactly as Fence::from_json
// makes them from the parsed file, new ids drawn in the same order. None for
// a text this reader leaves to the JSON library: anything that is not JSON,
// not an object or whose "fences" is not a list, a "fences" given twice, or
// nesting too deep. The library then reads it, or says why it cannot, as
// before; nothing has been drawn from `defaults.new_id` by then.
std::optional<std::vector<Fence>> fences_from_text(std::string_view text, const RecordDefaults& defaults);

// The text dump_pretty gives for {"fences": [...]}, byte for byte. None when a
// string is not valid UTF-8: the JSON library then refuses it with its own
// message, as the save reports.
std::optional<std::string> fences_to_text(const std::vector<Fence>& fences);

}  // namespace quillet
