// Runtime construction, the session lifecycle (prepare, start, poll, stop,
// clear) and the control-channel wrapper.
#include "runtime/runtime.h"

#include <unistd.h>

#include <chrono>
#include <system_error>
#include <tuple>

#include "base/private_files.h"
#include "control/exchange.h"
#include "helper_process/session_start.h"
#include "helper_process/system_proxy_restore.h"
#include "records/helper_contract.h"
#include "service/service.h"
#include "session_cache/session_cache.h"
#include "runtime/process_memory.h"
#include "session_refresh/session_refresh.h"

namespace orvalo {
namespace {

// Sets the fields every way out of a session shares.
void clear_session_figures(Snapshot& snapshot) {
  snapshot.tun = false;
  snapshot.system_proxy = false;
  snapshot.stats = nullptr;
  snapshot.upload = 0;
  snapshot.download = 0;
}

std::uint64_t seconds_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool helper_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

Runtime::Runtime(std::filesystem::path helper, std::filesystem::path dir)
    : helper_(std::move(helper)), dir_(std::move(dir)) {}

Runtime::~Runtime() {
  // A connected helper must hear "stop" before the application goes away.
  (void)stop();
}

std::expected<Json, std::string> Runtime::rpc(const Json& request) {
  if (!control_) return std::unexpected("内核尚未连接");
  auto answer = control::exchange(*control_, request);
  if (answer) return std::move(*answer);
  if (answer.error().kind == control::FailureKind::channel) {
    // A helper that died with the system proxy applied left the desktop
    // pointing at its port; the desktop gets its values back now, not only
    // at the next connect or start.
    if (snapshot_.system_proxy) helper_process::restore_system_proxy(helper_);
    control_.reset();
    snapshot_.phase = phase::kFailed;
    clear_session_figures(snapshot_);
    snapshot_.error = answer.error().message;
  }
  return std::unexpected(answer.error().message);
}

SnapshotResult Runtime::prepare(const std::string& url, const std::string& owner) {
  if (control_) return std::unexpected("请先断开连接，再刷新订阅");
  if (owner.empty()) return std::unexpected("请先登录并选择套餐");
  if (owner != owner_) {
    if (auto cleared = clear(); !cleared) return cleared;
    // The new account starts from its own cache when it has a usable one; a
    // damaged or foreign file just means starting empty.
    (void)load_cache(owner);
  }

  auto refreshed = session_refresh::refresh(url, helper_);
  if (!refreshed) {
    std::string message = std::move(refreshed.error().message);
    // Only an unreachable or unusable download falls back to the cache, and
    // only when nothing is loaded yet.
    if (refreshed.error().stage == session_refresh::Stage::download && !config_) {
      if (auto loaded = load_cache(owner); !loaded) message = loaded.error();
    }
    snapshot_.error = message;
    return std::unexpected(std::move(message));
  }

  config_ = std::move(refreshed->config);
  owner_ = owner;
  Snapshot next;
  next.phase = phase::kReady;
  next.mode = snapshot_.mode;
  next.updated_at = seconds_since_epoch();
  std::tie(next.group, next.selected) =
      session_cache::retained_selection(refreshed->profile, snapshot_.group, snapshot_.selected);
  next.profile = std::move(refreshed->profile);
  snapshot_ = std::move(next);
  if (auto saved = save_cache(); !saved) {
    snapshot_.error = saved.error();  // the new configuration stays loaded
    return std::unexpected(saved.error());
  }
  return snapshot_;
}

SnapshotResult Runtime::start_session(bool tun, bool system_proxy) {
  if (tun) system_proxy = false;
  if (control_) {
    if (tun == snapshot_.tun && system_proxy == snapshot_.system_proxy) return poll();
    if (auto stopped = stop(); !stopped) return stopped;
  }
  if (snapshot_.selected.empty() || snapshot_.group.empty()) {
    return std::unexpected("请先选择主要出口组和节点");
  }
  if (!config_) return std::unexpected("请先获取真实订阅");
  auto settings = this->settings();
  if (!settings) return std::unexpected(settings.error());
  if (!helper_exists(helper_)) {
    return std::unexpected("缺少内核辅助程序，请运行 npm run prepare:core 后重启应用");
  }
  if (auto made = base::private_dir(dir_); !made) return std::unexpected(made.error());

  // A TUN session runs inside the privileged service, which names its socket
  // and token; a user-mode session runs in a helper of our own.
  auto opened = tun ? service::open_tun_session(service::Options::standard(), helper_)
                    : helper_process::open_user_session(helper_);
  if (!opened) return std::unexpected(opened.error());
  control_ = std::move(opened->connection);  // closes any previous connection
  const std::string token = opened->token;

  snapshot_.error.reset();
  snapshot_.phase = phase::kConnecting;
  const Json start = {{"op", "start"},
                      {"tun", tun},
                      {"system_proxy", system_proxy},
                      {"token", token},
                      {"config", *config_},
                      {"settings", to_json(*settings)},
                      {"group", snapshot_.group},
                      {"node", snapshot_.selected},
                      {"mode", snapshot_.mode}};
  if (auto started = rpc(start); !started) {
    (void)stop();
    helper_process::remove_socket_path(*opened);
    snapshot_.phase = phase::kFailed;
    snapshot_.error = started.error();
    return std::unexpected(started.error());
  }
  snapshot_.phase = phase::kConnected;
  snapshot_.tun = tun;
  return poll();
}

Snapshot Runtime::poll() {
  if (control_) {
    auto answer = rpc(Json{{"op", "status"}});
    if (answer) {
      const bool had_tun = snapshot_.tun;
      auto status = helper_contract::read_helper_status(*answer);
      snapshot_.upload = status.up;
      snapshot_.download = status.down;
      snapshot_.system_proxy = status.system_proxy;
      snapshot_.stats = std::move(status.stats);
      snapshot_.connectivity = std::move(status.connectivity);
      if (!status.mode.empty()) snapshot_.mode = std::move(status.mode);
      snapshot_.tun = status.tun;
      if (had_tun && !snapshot_.tun) {
        snapshot_.phase = phase::kFailed;
        snapshot_.error = "TUN 未就绪，请断开后重试";
      }
    }
  }
  if (!snapshot_.stats.is_object()) snapshot_.stats = Json::object();
  const auto memory = resident_memory_bytes();
  snapshot_.stats["app_memory"] = memory ? Json(*memory) : Json(nullptr);
  snapshot_.stats["core_running"] = control_.has_value();
  return snapshot_;
}

SnapshotResult Runtime::stop() {
  if (control_) {
    snapshot_.phase = phase::kDisconnecting;
    if (auto answer = rpc(Json{{"op", "stop"}}); !answer) return std::unexpected(answer.error());
    control_.reset();
  }
  snapshot_.phase = phase::kDisconnected;
  clear_session_figures(snapshot_);
  return snapshot_;
}

std::expected<void, std::string> Runtime::load_cache(const std::string& owner) {
  auto loaded = session_cache::load_cache(dir_, owner, session_refresh::rebuild_profile);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return {};
  Cache& cache = **loaded;
  config_ = std::move(cache.config);
  owner_ = owner;
  snapshot_ = std::move(cache.snapshot);
  return {};
}

SnapshotResult Runtime::clear() {
  if (auto stopped = stop(); !stopped) return stopped;
  if (!owner_.empty()) {
    if (auto removed = session_cache::remove_cache(dir_, owner_); !removed) {
      return std::unexpected(removed.error());
    }
  }
  config_.reset();
  owner_.clear();
  snapshot_ = Snapshot{};
  return snapshot_;
}

}  // namespace orvalo
