// settings.json in the core data folder: reading and saving CoreSettings.
//
// The file holds the compact JSON form of CoreSettings. Saving validates
// first, then writes a fresh private temporary file and renames it over
// settings.json, so a failed save leaves the previous file in place. No
// locking here: the Runtime's mutex serialises callers. Local file-system
// calls only, no time limit needed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "settings/core_settings.h"

namespace orvalo {

inline constexpr const char* kSettingsFileName = "settings.json";

// The stored settings; the defaults when the file does not exist (nothing is
// written). Errors: "Cannot read core settings" (unreadable or malformed), or
// the validation message of a stored record that breaks a rule.
std::expected<CoreSettings, std::string> read_settings_file(const std::filesystem::path& dir);

// Validates `settings` and stores it in `dir`, creating `dir` owner-only.
// Returns the saved record, or the validation, private-file,
// "Cannot serialize settings" or "Cannot save core settings" message.
std::expected<CoreSettings, std::string> save_settings_file(const std::filesystem::path& dir,
                                                            const CoreSettings& settings);

}  // namespace orvalo
