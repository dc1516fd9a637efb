#include "shell/probe_jobs/probe_jobs.h"

#include <algorithm>

namespace orvalo::shell {

std::expected<std::shared_ptr<ProbeCancellation>, std::string> ProbeJobs::start(const std::string& id) {
  auto jobs = jobs_.lock();
  if (!jobs) return std::unexpected("Probe state unavailable");
  auto handle = std::make_shared<ProbeCancellation>();
  auto& active = (*jobs)->active;
  // A test still active under the same identifier is a duplicate even when
  // that identifier was cancelled meanwhile: the running test owns it until
  // its finish.
  if (active && active->first == id) return std::unexpected("Duplicate probe request");
  auto& ids = (*jobs)->cancelled_ids;
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
    handle->cancel();
    return handle;
  }
  if (active) {
    // The older test stops; its own later finish finds nothing to clear.
    active->second->cancel();
    active.reset();
  }
  active.emplace(id, handle);
  return handle;
}

void ProbeJobs::cancel(const std::string& id) {
  auto jobs = jobs_.lock();
  if (!jobs) return;
  auto& active = (*jobs)->active;
  if (active && active->first == id) active->second->cancel();
  auto& ids = (*jobs)->cancelled_ids;
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  if (ids.size() >= kMaxCancelledIds) ids.pop_front();
  ids.push_back(id);
}

void ProbeJobs::finish(const std::string& id) {
  auto jobs = jobs_.lock();
  if (!jobs) return;
  auto& active = (*jobs)->active;
  if (active && active->first == id) active.reset();
}

void ProbeJobs::cancel_all() {
  auto jobs = jobs_.lock();
  if (!jobs) return;
  if ((*jobs)->active) (*jobs)->active->second->cancel();
}

std::optional<std::string> ProbeJobs::active_id() {
  auto jobs = jobs_.lock();
  if (!jobs || !(*jobs)->active) return std::nullopt;
  return (*jobs)->active->first;
}

std::deque<std::string> ProbeJobs::cancelled_ids() {
  auto jobs = jobs_.lock();
  if (!jobs) return {};
  return (*jobs)->cancelled_ids;
}

}  // namespace orvalo::shell
