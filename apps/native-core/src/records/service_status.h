// The TUN service's state as the client sees it.
//
// Plain value; no locking. JSON form: {"installed", "running", "compatible",
// "version"} in that order, `version` null when the daemon gave none.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace orvalo {

struct ServiceStatus {
  bool installed = false;   // binary and service description pass the safety check
  bool running = false;     // the daemon answered a status request
  bool compatible = false;  // the installed binary equals the application's helper
  std::optional<std::string> version;
  bool operator==(const ServiceStatus&) const = default;
};

inline Json to_json(const ServiceStatus& status) {
  Json out = Json::object();
  out["installed"] = status.installed;
  out["running"] = status.running;
  out["compatible"] = status.compatible;
  out["version"] = status.version ? Json(*status.version) : Json(nullptr);
  return out;
}

}  // namespace orvalo
