// CommandTable: the named native commands the page may call, and where each
// body runs.
//
// Asynchronous commands start on the asynchronous worker pool and must not
// block there (long work moves on to the blocking pool); synchronous ones run
// on the calling thread (the platform's main thread) and must be quick. Every
// body answers through its Reply exactly once. Adding a command is one
// `add` call where the application builds its table.
//
// Threads: build the table before the platform runs; afterwards `dispatch`
// may be called from any thread (the table is not changed again).
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/concurrency/thread_pool.h"
#include "shell/platform/platform.h"

namespace orvalo::shell {

enum class CommandMode { asynchronous, synchronous };

using CommandBody = std::function<void(nlohmann::ordered_json args, Reply reply)>;

// A Reply that answers at most once and, when it is dropped unanswered (its
// task was destroyed without running, or the body forgot), answers
// `fallback` so the page never waits forever. Copies share one answer.
class OnceReply {
 public:
  OnceReply(Reply reply, std::string fallback);
  void operator()(CommandResult result) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class CommandTable {
 public:
  explicit CommandTable(ThreadPool& workers) : workers_(workers) {}

  // Registers `body` under `name`; a later `add` of the same name replaces it.
  void add(std::string name, CommandMode mode, CommandBody body);
  bool contains(const std::string& name) const { return commands_.contains(name); }

  // Runs the command `name` with `args`. An unknown name answers
  // "Unknown command: NAME"; an asynchronous body that never runs (the
  // worker pool was shut down) answers "Command was not run".
  void dispatch(const std::string& name, nlohmann::ordered_json args, Reply reply) const;

 private:
  struct Entry {
    CommandMode mode;
    CommandBody body;
  };
  ThreadPool& workers_;
  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace orvalo::shell
