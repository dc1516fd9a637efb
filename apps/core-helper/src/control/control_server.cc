#include "control/control_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace orvalo::helper {
namespace {

using asio::local::stream_protocol;

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string refusal(const std::string& message) { return dump({{"error", message}}); }

enum class LineStatus { kOk, kClosed, kTooLong };

// Reads one line (without its line feed) from `socket`, keeping what follows
// in `buffer`.
asio::awaitable<LineStatus> read_line(stream_protocol::socket& socket, std::string& buffer,
                                      std::string& line) {
  auto [error, length] = co_await asio::async_read_until(
      socket, asio::dynamic_buffer(buffer, kMaxControlLine), '\n', use_tuple);
  if (error == asio::error::not_found) {
    co_return LineStatus::kTooLong;
  }
  if (error) {
    co_return LineStatus::kClosed;
  }
  line.assign(buffer.data(), length - 1);
  buffer.erase(0, length);
  co_return LineStatus::kOk;
}

asio::awaitable<bool> write_line(stream_protocol::socket& socket, const std::string& text) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(text), use_tuple);
  co_return !error;
}

}  // namespace

std::expected<stream_protocol::acceptor, std::string> open_control_socket(asio::io_context& io,
                                                                          const std::string& path,
                                                                          uid_t owner) {
  if (path.empty() || path.front() != '/' || path.size() >= sizeof(sockaddr_un::sun_path)) {
    return std::unexpected(std::string("套接字路径无效"));
  }
  auto parent = std::filesystem::path(path).parent_path();
  struct stat info {};
  if (::lstat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(std::string("套接字目录不存在或不是目录"));
  }
  // A directory others can write to must be sticky (like /tmp), or they
  // could replace our socket; its owner must be root, us or the client.
  bool shared_writable = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if ((shared_writable && (info.st_mode & S_ISVTX) == 0) ||
      (info.st_uid != 0 && info.st_uid != owner && info.st_uid != ::geteuid())) {
    return std::unexpected(std::string("套接字目录不安全"));
  }
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
    return std::unexpected(std::string("套接字路径已存在"));
  }
  stream_protocol::acceptor acceptor(io);
  std::error_code error;
  acceptor.open(stream_protocol(), error);
  if (error) {
    return std::unexpected("无法创建控制套接字: " + error.message());
  }
  // The umask makes bind create the socket with mode 0600 from the start.
  mode_t previous = ::umask(0177);
  acceptor.bind(stream_protocol::endpoint(path), error);
  ::umask(previous);
  if (error) {
    return std::unexpected("无法创建控制套接字: " + error.message());
  }
  if (::geteuid() == 0 && owner != 0 && ::lchown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
    ::unlink(path.c_str());
    return std::unexpected(std::string("无法设置控制套接字的所有者"));
  }
  acceptor.listen(8, error);
  if (error) {
    ::unlink(path.c_str());
    return std::unexpected("无法监听控制套接字: " + error.message());
  }
  return acceptor;
}

ControlServer::ControlServer(asio::io_context& io, std::string path, uid_t uid, std::string token,
                             HelperMode mode)
    : io_(io), path_(std::move(path)), uid_(uid), token_(std::move(token)), mode_(mode) {}

int ControlServer::run() {
  auto acceptor = open_control_socket(io_, path_, uid_);
  if (!acceptor) {
    std::fprintf(stderr, "%s\n", acceptor.error().c_str());
    return 1;
  }
  acceptor_.emplace(std::move(*acceptor));
  session_ = std::make_unique<Session>(io_.get_executor(), mode_);

  asio::signal_set signals(io_, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([this](std::error_code error, int) {
    if (!error) {
      finish(0);
    }
  });
  asio::steady_timer start_wait(io_, kStartWait);
  start_wait.async_wait([this](std::error_code error) {
    if (!error && !started_) {
      finish(1);
    }
  });
  asio::co_spawn(io_, accept_loop(), asio::detached);
  io_.run();
  return exit_code_;
}

void ControlServer::finish(int code) {
  exit_code_ = code;
  if (acceptor_) {
    std::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
    ::unlink(path_.c_str());
  }
  if (session_) {
    session_->shutdown();
  }
  io_.stop();
}

asio::awaitable<void> ControlServer::accept_loop() {
  while (acceptor_ && acceptor_->is_open()) {
    auto [error, socket] = co_await acceptor_->async_accept(use_tuple);
    if (error) {
      if (!acceptor_ || !acceptor_->is_open()) {
        co_return;
      }
      continue;
    }
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
  co_return;
}

asio::awaitable<void> ControlServer::serve(stream_protocol::socket socket) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != uid_) {
    co_await write_line(socket, refusal("拒绝连接：调用方用户不符"));
    co_return;
  }
  std::string buffer;
  std::string line;
  auto status = co_await read_line(socket, buffer, line);
  if (status == LineStatus::kTooLong) {
    co_await write_line(socket, refusal("请求过大"));
    co_return;
  }
  if (status != LineStatus::kOk) {
    co_return;
  }
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    co_await write_line(socket, refusal("请求不是有效的 JSON 对象"));
    co_return;
  }
  if (!request.contains("op") || request["op"] != "start") {
    co_await write_line(socket, refusal("请先发送 start 请求"));
    co_return;
  }
  auto token = request.find("token");
  if (token == request.end() || !token->is_string() ||
      !same_secret(token->get_ref<const std::string&>(), token_)) {
    co_await write_line(socket, refusal("会话令牌无效"));
    co_return;
  }
  if (started_ || starting_) {
    co_await write_line(socket, refusal("会话已经启动"));
    co_return;
  }
  starting_ = true;
  auto started = session_->start(request);
  starting_ = false;
  if (!started) {
    // A refused start leaves nothing listening; the client may try again on
    // a fresh connection until the start wait runs out.
    session_ = std::make_unique<Session>(io_.get_executor(), mode_);
    co_await write_line(socket, refusal(started.error()));
    co_return;
  }
  started_ = true;
  std::error_code ignored;
  acceptor_->close(ignored);
  acceptor_.reset();
  ::unlink(path_.c_str());
  if (!co_await write_line(socket, dump(*started))) {
    finish(0);
    co_return;
  }
  co_await serve_session(socket, buffer);
  co_return;
}

asio::awaitable<void> ControlServer::serve_session(stream_protocol::socket& socket,
                                                   std::string& buffer) {
  std::string line;
  for (;;) {
    auto status = co_await read_line(socket, buffer, line);
    if (status == LineStatus::kTooLong) {
      // The stream cannot be resynchronised after a cut line.
      co_await write_line(socket, refusal("请求过大"));
      break;
    }
    if (status != LineStatus::kOk) {
      break;
    }
    auto request = nlohmann::json::parse(line, nullptr, false);
    std::string answer;
    bool stop = false;
    if (request.is_discarded() || !request.is_object()) {
      answer = refusal("请求不是有效的 JSON 对象");
    } else {
      auto result = co_await session_->handle(request);
      answer = result ? dump(*result) : refusal(result.error());
      stop = request.value("op", "") == "stop" && result.has_value();
    }
    if (stop) {
      // Restore the desktop before the client hears that we stopped.
      session_->shutdown();
    }
    if (!co_await write_line(socket, answer) || stop) {
      break;
    }
  }
  finish(0);
  co_return;
}

}  // namespace orvalo::helper
