// The message table: language code -> message key -> template. Templates have
// named placeholders in braces ("{title}"); "{{" and "}}" stand for braces.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet {

using MessageTable = std::map<std::string, std::map<std::string, std::string>>;

// Named values for a message's placeholders, in the order given.
using MessageValues = std::vector<std::pair<std::string, std::string>>;

const MessageTable& PY_I18N();

// Fills the named placeholders; nothing when a placeholder has no value or a
// brace stands alone.
std::optional<std::string> fill_template(const std::string& text,
                                         const std::vector<std::pair<std::string, std::string>>& values);

// The message in the language, or in English when the language lacks it, with
// its placeholders filled; the key itself for a message no language has.
std::string translate(const std::string& lang, const std::string& key, const MessageValues& values = {});

}  // namespace quillet
