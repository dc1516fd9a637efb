// transport of node_link.h.
#include "node_link/node_link.h"

namespace orvalo::node_link {

std::expected<void, std::string> transport(nlohmann::json& proxy, std::string_view network, std::string_view path,
                                           std::string_view host) {
  if (network.empty() || network == "tcp") return {};
  if (network == "ws") {
    proxy["network"] = "ws";
    proxy["ws-opts"] = {{"path", path.empty() ? std::string("/") : std::string(path)},
                        {"headers", {{"Host", std::string(host)}}}};
    return {};
  }
  if (network == "grpc") {
    proxy["network"] = "grpc";
    proxy["grpc-opts"] = {{"grpc-service-name", std::string(path)}};
    return {};
  }
  return std::unexpected("Use a Clash mapping for this transport");
}

}  // namespace orvalo::node_link
