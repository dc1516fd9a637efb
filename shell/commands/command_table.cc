#include "shell/commands/command_table.h"

#include <atomic>

namespace orvalo::shell {

struct OnceReply::State {
  Reply reply;
  std::string fallback;
  std::atomic<bool> answered{false};

  void answer(CommandResult result) {
    if (answered.exchange(true)) return;
    if (reply) reply(std::move(result));
  }
  ~State() {
    if (!answered.load()) answer(std::unexpected(fallback));
  }
};

OnceReply::OnceReply(Reply reply, std::string fallback) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
  state_->fallback = std::move(fallback);
}

void OnceReply::operator()(CommandResult result) const { state_->answer(std::move(result)); }

void CommandTable::add(std::string name, CommandMode mode, CommandBody body) {
  commands_.insert_or_assign(std::move(name), Entry{mode, std::move(body)});
}

void CommandTable::dispatch(const std::string& name, nlohmann::ordered_json args, Reply reply) const {
  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    reply(std::unexpected("Unknown command: " + name));
    return;
  }
  const Entry& entry = found->second;
  if (entry.mode == CommandMode::synchronous) {
    OnceReply once(std::move(reply), "Command was not run");
    try {
      entry.body(std::move(args), once);
    } catch (...) {
      once(std::unexpected(std::string("Command was not run")));
    }
    return;
  }
  OnceReply once(std::move(reply), "Command was not run");
  CommandBody body = entry.body;
  workers_.submit([body = std::move(body), args = std::move(args), once]() mutable { body(std::move(args), once); });
}

}  // namespace orvalo::shell
