// The per-account subscription cache: file naming and saving.
#include "base/digest.h"
#include "base/private_files.h"
#include "base/random_id.h"
#include "runtime/runtime.h"

namespace orvalo {

std::filesystem::path cache_path(const std::filesystem::path& dir, const std::string& owner) {
  return dir / (base::sha256_hex(owner) + ".json");
}

std::expected<void, std::string> Runtime::save_cache() {
  if (!config_) return {};
  if (auto made = base::private_dir(dir_); !made) return made;
  auto bytes = base::dump_json(to_json(Cache{*config_, owner_, snapshot_}));
  if (!bytes) return std::unexpected("无法编码订阅缓存");
  const std::string temp_name = base::uuid_v4_simple() + ".tmp";
  return base::replace_private_file(dir_, cache_path(dir_, owner_).filename().string(), temp_name, *bytes,
                                    "无法保存订阅缓存");
}

}  // namespace orvalo
