// Runtime construction, the session lifecycle (prepare, start, poll, stop,
// clear) and the control-channel wrapper.
#include "runtime/runtime.h"

#include <unistd.h>

#include <system_error>

#include "base/private_files.h"
#include "control/exchange.h"
#include "records/helper_contract.h"
#include "session_cache/session_cache.h"
#include "runtime/process_memory.h"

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
    // Next step of the session work: load the new account's cache here
    // (session_cache::load_cache with session_refresh::rebuild_profile),
    // ignoring its failure.
  }
  (void)url;
  // Next step of the session work: session_refresh::refresh(url, helper_),
  // the cache fallback for a failed download, then the "ready" Snapshot and
  // save_cache. Until that is wired in, a refresh fails here and keeps
  // whatever was loaded before.
  snapshot_.error = "订阅处理尚未接入";
  return std::unexpected(*snapshot_.error);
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
  // Next step of the session work: helper_process's user-mode start (or the
  // TUN service's session), the time limits, "start", then poll. Only a
  // successful prepare loads a configuration, so this point is not reached
  // before then.
  return std::unexpected(tun ? "TUN service is not running; install or repair it in Settings"
                             : "无法启动测速内核");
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
