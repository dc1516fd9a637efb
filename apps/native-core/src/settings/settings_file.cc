#include "settings/settings_file.h"

#include "base/private_files.h"
#include "base/random_id.h"

namespace orvalo {
namespace {

// A settings record is a few kilobytes; anything far larger is damage.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

}  // namespace

std::expected<CoreSettings, std::string> read_settings_file(const std::filesystem::path& dir) {
  auto text = base::read_whole_file(dir / kSettingsFileName, kMaxSettingsBytes);
  if (!text) {
    if (text.error() == base::ReadFailure::missing) return CoreSettings{};
    return std::unexpected("Cannot read core settings");
  }
  auto parsed = base::parse_json(*text);
  if (!parsed) return std::unexpected("Cannot read core settings");
  auto settings = core_settings_from_json(*parsed);
  if (!settings) return std::unexpected("Cannot read core settings");
  if (auto valid = settings->validate(); !valid) return std::unexpected(valid.error());
  return settings;
}

std::expected<CoreSettings, std::string> save_settings_file(const std::filesystem::path& dir,
                                                            const CoreSettings& settings) {
  if (auto valid = settings.validate(); !valid) return std::unexpected(valid.error());
  if (auto made = base::private_dir(dir); !made) return std::unexpected(made.error());
  auto bytes = base::dump_json(to_json(settings));
  if (!bytes) return std::unexpected("Cannot serialize settings");
  const std::string temp_name = "settings-" + base::uuid_v4() + ".tmp";
  if (auto saved = base::replace_private_file(dir, kSettingsFileName, temp_name, *bytes,
                                              "Cannot save core settings");
      !saved) {
    return std::unexpected(saved.error());
  }
  return settings;
}

}  // namespace orvalo
