// The open-source notices view: the components shipped beside the program,
// read from their metadata folders ("<name>-<version>.dist-info") under
// "licenses" in the program's folder.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/json.h"

namespace quillet {

// {"items": [{name, version, license_file, body, license_type}]}, by name.
Json third_party_licenses(const std::string& module_dir);
// Labels joined by " · " and the body; nothing when the folder has no licence file.
std::optional<std::pair<std::string, std::string>> read_license_file(const std::string& dirpath);
// The licence's family ("MIT", "Apache-2.0", ...) from its text; "Other" when unknown.
std::string classify_license(const std::string& text);

}  // namespace quillet
