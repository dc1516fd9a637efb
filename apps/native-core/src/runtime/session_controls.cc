// Runtime controls that change a prepared or running session without starting
// it from scratch: mode, exit choice, connections, LAN access, the TUN
// service, settings and probe tasks.
#include <algorithm>

#include "runtime/runtime.h"
#include "service/service.h"
#include "settings/settings_file.h"

namespace orvalo {
namespace {

bool is_node(const Profile& profile, const std::string& name) {
  return std::any_of(profile.nodes.begin(), profile.nodes.end(),
                     [&](const Node& node) { return node.name == name; });
}

const Group* find_group(const Profile& profile, const std::string& name) {
  for (const auto& group : profile.groups) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

bool has_member(const Group& group, const std::string& name) {
  return std::find(group.members.begin(), group.members.end(), name) != group.members.end();
}

// "all", or 1 to 128 ASCII letters, digits and "-".
bool valid_connection_id(const std::string& id) {
  if (id == "all") return true;
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

SnapshotResult Runtime::mode(const std::string& mode) {
  if (mode != "global" && mode != "direct" && mode != "rule") return std::unexpected("无效代理模式");
  // Entering global mode moves every flow to one exit; open connections are
  // closed so they do not keep their old routes.
  const bool close_all = control_ && mode == "global" && snapshot_.mode != "global";
  // The helper is asked before anything is stored, so a refusal leaves the mode and the cache file
  // as they were. Without a session the mode is only recorded, and start_session sends it later.
  if (control_) {
    if (auto sent = rpc(Json{{"op", "mode"}, {"mode", mode}}); !sent) return std::unexpected(sent.error());
  }
  snapshot_.mode = mode;
  // The result is held back so that a failed save does not keep old connections open. If closing
  // fails too, its message is the one returned; the new mode stays in the Snapshot either way.
  const auto saved = save_cache();
  if (close_all) {
    if (auto closed = close_connection("all"); !closed) return std::unexpected(closed.error());
  }
  if (!saved) return std::unexpected(saved.error());
  return snapshot_;
}

SnapshotResult Runtime::choose(const std::string& group, const std::string& node) {
  if (!snapshot_.profile) return std::unexpected("请先获取订阅");
  const Profile& profile = *snapshot_.profile;
  const Group* found = find_group(profile, group);
  if (found == nullptr) return std::unexpected("请选择主要出口组");
  // Membership alone is not enough: the name must also be one of the profile's nodes, so a group
  // member that is not a node is turned down.
  if (!has_member(*found, node) || !is_node(profile, node)) {
    return std::unexpected("该节点不是所选出口组的直接成员，请选择匹配的出口组");
  }
  // Worked out before the fields below are overwritten, since afterwards nothing would differ. In
  // global mode, going from g/a to g/b closes the open connections; picking g/a again, or choosing
  // in rule mode, leaves them.
  const bool close_all = control_ && snapshot_.mode == "global" &&
                         (group != snapshot_.group || node != snapshot_.selected);
  if (control_) {
    if (auto sent = rpc(Json{{"op", "select"}, {"group", group}, {"node", node}}); !sent) {
      return std::unexpected(sent.error());
    }
  }
  snapshot_.group = group;
  snapshot_.selected = node;
  const auto saved = save_cache();
  if (close_all) {
    if (auto closed = close_connection("all"); !closed) return std::unexpected(closed.error());
  }
  if (!saved) return std::unexpected(saved.error());
  return snapshot_;
}

std::expected<Json, std::string> Runtime::connections() {
  // Having no session is not an error here: the caller gets an empty list, whereas rpc would fail.
  if (!control_) {
    Json empty = Json::object();
    empty["items"] = Json::array();
    empty["total"] = 0;
    empty["truncated"] = false;
    return empty;
  }
  return rpc(Json{{"op", "connections"}});
}

std::expected<Json, std::string> Runtime::close_connection(const std::string& id) {
  if (!valid_connection_id(id)) return std::unexpected("INVALID_CONNECTION_ID");
  return rpc(Json{{"op", "close-connection"}, {"id", id}});
}

SnapshotResult Runtime::set_lan(bool allowed) {
  auto settings = this->settings();
  if (!settings) return std::unexpected(settings.error());
  const bool was_running = control_.has_value();
  // stop() sets both flags to false, so they are copied first; read afterwards, a TUN session
  // would come back as a user-mode one without the system proxy.
  const bool tun = snapshot_.tun;
  const bool system_proxy = snapshot_.system_proxy;
  // save_settings refuses while control_ is set, so the stop has to come first. If the save then
  // fails, the session stays stopped.
  if (was_running) {
    if (auto stopped = stop(); !stopped) return stopped;
  }
  settings->allow_lan = allowed;
  if (auto saved = save_settings(*settings); !saved) return std::unexpected(saved.error());
  if (was_running) return start_session(tun, system_proxy);
  return snapshot_;
}

ServiceStatus Runtime::service_status() { return service::status(service::Options::standard(), helper_); }

std::expected<ServiceStatus, std::string> Runtime::manage_service(bool install) {
  // A failed stop returns before the service is touched.
  if (auto stopped = stop(); !stopped) return std::unexpected(stopped.error());
  return service::manage(service::Options::standard(), helper_, install);
}

std::expected<CoreSettings, std::string> Runtime::settings() const { return read_settings_file(dir_); }

std::expected<CoreSettings, std::string> Runtime::save_settings(const CoreSettings& settings) {
  // The helper reads its settings only at start; changing them under a live
  // session would leave the session and the file disagreeing.
  if (control_) return std::unexpected("Disconnect before saving network settings");
  return save_settings_file(dir_, settings);
}

std::expected<ProbeTask, std::string> Runtime::probe_task(const std::vector<std::string>& names) const {
  if (!snapshot_.profile) return std::unexpected("请先获取订阅");
  const Profile& profile = *snapshot_.profile;
  if (names.empty() || profile.nodes.empty()) return std::unexpected("未知节点");
  std::vector<std::string> unique;
  // One unknown name rejects the whole request. Repeats are dropped and first appearances keep
  // their order, so a, b, a becomes a, b.
  for (const auto& name : names) {
    if (!is_node(profile, name)) return std::unexpected("未知节点");
    if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
  }
  auto settings = this->settings();
  if (!settings) return std::unexpected(settings.error());
  if (!config_) return std::unexpected("请先获取真实订阅");
  settings->allow_lan = false;  // a probe's helper never listens beyond loopback
  // helper_ and config_ are copied because the Runtime goes on using them; the two locals are
  // moved, and the changed allow_lan is not written to the settings file.
  return ProbeTask{helper_, *config_, std::move(*settings), std::move(unique)};
}

}  // namespace orvalo
