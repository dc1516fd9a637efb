/*
 * Runs a small HTTP/1.1 server on a local address for tests, with or without TLS. One acceptor
 * thread takes connections and gives each its own worker thread, which reads one request, records
 * it, looks up a handler by path, writes the response and closes. The threads work on a State that
 * the server object owns, so the destructor must stop and join them before State goes away.
 * Routes, recorded requests and the stop flag are shared under one mutex, while the address, port
 * and TLS context are fixed before the acceptor starts.
 */
#include "testing/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orvalo::testing {
namespace {

// Setup failures end the whole test process, so callers of the functions using this need no error
// path.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "loopback server: %s failed\n", what);
  std::abort();
}

// The four-iterator form of std::equal also compares lengths, so "Host" does not match "Hostname".
// The casts to unsigned char are needed because std::tolower is undefined for negative values.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// The numeric address of the connection's peer, without the port.
std::string peer_address(int fd) {
  // sockaddr_storage is large enough for either family; ss_family then tells which of the two
  // layouts to read. A failed lookup gives an empty string.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = addr.ss_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&addr)->sin_addr);
  if (::inet_ntop(addr.ss_family, raw, text, sizeof text) == nullptr) return {};
  return text;
}

// One accepted connection, plain or TLS.
class Connection {
 public:
  // Takes over both the descriptor and the TLS session, which may be null for plain HTTP. The
  // destructor ends TLS first, because the closing alert still has to travel over the open socket.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  // Zero or less means there is nothing more to read: the peer closed, an error occurred, or the
  // socket's receive timeout ran out. Callers treat these alike and drop the connection.
  long read(char* buf, std::size_t len) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buf, static_cast<int>(len));
    return ::recv(fd_, buf, len, 0);
  }
  int fd() const { return fd_; }
  // A send may accept only part of the data, so the loop drops what was written and continues with
  // the rest. False means the peer is gone, the send timed out or the server is stopping.
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long n = (ssl_ != nullptr) ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                 : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

// Names compare without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

Response Response::text(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

Response Response::redirect(std::string location, int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Everything the threads touch lives here and not in LoopbackServer, so they can hold a plain
// pointer to it. That pointer stays valid because the server's destructor joins them before this
// object is freed.
struct LoopbackServer::State {
  bool ipv6 = false;
  std::string ipv4_address = "127.0.0.1";  // the bound address when not ipv6
  // Null means plain HTTP; serve() and origin() both decide by it.
  SSL_CTX* tls = nullptr;
  int listener = -1;
  // A pipe that gets the acceptor out of poll(): the destructor writes one byte to wake[1], and
  // accept_loop() watches wake[0].
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  std::thread acceptor;

  // Guards the members below. Those above are set up before the acceptor thread starts and are
  // then read without the lock.
  mutable std::mutex mu;
  std::condition_variable stopped_cv;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  std::vector<Request> requests;
  // Descriptors the destructor may shut down. One must leave the set before it is closed, since
  // the system can give the same number to an unrelated file straight afterwards.
  std::set<int> open_fds;
  // A finished worker stays here as a joinable thread until the destructor joins it.
  std::vector<std::thread> workers;

  ~State() {
    if (tls != nullptr) SSL_CTX_free(tls);
  }

  static std::unique_ptr<State> open(bool ipv6, const std::string& ipv4_address = "127.0.0.1");

  // Sleeps, or returns false early when the server stops.
  bool pause(std::chrono::milliseconds delay) {
    // wait_for returns the value of the predicate, so the result is true after a full delay and
    // false once stopping is set. Checking the flag under the lock also catches a stop that came
    // before the wait began.
    std::unique_lock lock(mu);
    return !stopped_cv.wait_for(lock, delay, [&] { return stopping; });
  }

  void serve(int fd) {
    SSL* ssl = nullptr;
    if (tls != nullptr) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, fd);
      // The handshake runs on the worker, so a slow or silent client does not hold up accepting
      // others. If it fails, for instance because the client rejects the certificate, no request
      // is recorded.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        forget(fd);
        ::close(fd);
        return;
      }
    }
    {
      Connection conn(fd, ssl);
      handle(conn);
      // Runs before conn goes out of scope and closes the descriptor, which keeps the order that
      // open_fds depends on.
      forget(fd);
    }
  }

  void forget(int fd) {
    std::lock_guard lock(mu);
    open_fds.erase(fd);
  }

  void handle(Connection& conn) {
    std::string data;
    char buf[16384];
    std::size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      // Checked before each read, so the buffer can pass 65536 by at most one read of 16384 bytes
      // before an unfinished header is dropped.
      if (data.size() > 65536) return;
      long n = conn.read(buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
      // Not HTTP (a TLS hello sent to the plain server): hang up at once.
      if (data[0] < 'A' || data[0] > 'Z') return;
    }
    Request request;
    request.peer = peer_address(conn.fd());
    std::string_view head(data.data(), header_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4, "/a?x=1", and the path is "/a".
    std::size_t sp1 = first.find(' ');
    std::size_t sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    std::string_view rest = (line_end == std::string_view::npos) ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
      std::size_t end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = (end == std::string_view::npos) ? "" : rest.substr(end + 2);
      std::size_t colon = line.find(':');
      // Lines without a colon are skipped and do not fail the request.
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // The reads above may already have taken in part of the body, so it starts with whatever
    // followed the blank line.
    request.body = data.substr(header_end + 4);
    if (auto length = request.header("Content-Length")) {
      std::size_t want = std::strtoull(length->c_str(), nullptr, 10);
      // Reads only what is still owed: with a length of 100 and 30 bytes already here, it waits
      // for 70 more. A client that stops short is dropped and its request is not recorded.
      while (request.body.size() < want && want <= (64u << 20)) {
        long n = conn.read(buf, sizeof buf);
        if (n <= 0) return;
        request.body.append(buf, static_cast<std::size_t>(n));
      }
    }

    Handler handler;
    {
      std::lock_guard lock(mu);
      // Recorded before the handler runs and before anything is sent, so a test that has its
      // response will find the request in requests(), even for a path without a route.
      requests.push_back(request);
      auto it = routes.find(request.path);
      // Copied so that it can run without the lock. A handler may then take its time or call
      // route() and requests() on the server without a deadlock.
      if (it != routes.end()) handler = it->second;
    }
    Response response = handler ? handler(request) : Response::text("not found", 404);
    respond(conn, response);
  }

  void respond(Connection& conn, const Response& response) {
    if (response.header_delay.count() > 0 && !pause(response.header_delay)) return;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    for (const auto& [key, value] : response.headers) head += key + ": " + value + "\r\n";
    // Without this header the client can tell the end of the body only by the connection closing.
    // announced_length replaces the true size, so announcing 10 for a body of 5 bytes makes the
    // client see a cut-off transfer.
    if (response.content_length) {
      head += "Content-Length: " +
              std::to_string(response.announced_length.value_or(response.body.size())) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!conn.write_all(head)) return;
    std::string_view body = response.body;
    // A chunk size of 0 sends the body in one piece. With 10 bytes and a size of 4 the pieces are
    // 4, 4 and 2, and the delay comes before the second and third only. These are separate writes,
    // not HTTP chunked encoding.
    std::size_t piece = response.chunk_size == 0 ? body.size() : response.chunk_size;
    bool first = true;
    while (!body.empty()) {
      if (!first && response.chunk_delay.count() > 0 && !pause(response.chunk_delay)) return;
      first = false;
      std::size_t n = std::min(piece, body.size());
      if (!conn.write_all(body.substr(0, n))) return;
      body.remove_prefix(n);
    }
  }

  void accept_loop() {
    while (true) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so a stop wins over a connection that is waiting at the
      // same moment.
      if (fds[1].revents != 0) return;
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      // A client that stops talking must not keep a worker forever.
      timeval timeout{10, 0};
      // A blocked read or write fails after ten seconds, which Connection reports as the end of
      // the connection, and the worker finishes.
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      // The stop check and the insertion share one lock with the destructor. Either the descriptor
      // is in open_fds when the destructor shuts them down, or stopping is already visible here
      // and no worker is started.
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.insert(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

LoopbackServer::LoopbackServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// SIGPIPE is ignored for the whole process because SSL_write offers no counterpart to
// MSG_NOSIGNAL, and a client that hangs up early would otherwise kill the test. The returned State
// is already listening but has no acceptor, so early connections wait in the backlog.
std::unique_ptr<LoopbackServer::State> LoopbackServer::State::open(bool ipv6,
                                                                  const std::string& ipv4_address) {
  ::signal(SIGPIPE, SIG_IGN);
  auto state = std::make_unique<State>();
  state->ipv6 = ipv6;
  state->ipv4_address = ipv4_address;
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  if (ipv6) {
    // The port stays zero from the initialisation, so the system picks a free one at bind and
    // getsockname reads it back.
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    state->port = ntohs(addr.sin6_port);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Accepts numeric addresses only; a name such as "localhost" aborts.
    if (::inet_pton(AF_INET, ipv4_address.c_str(), &addr.sin_addr) != 1) die("address");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    state->port = ntohs(addr.sin_port);
  }
  if (::listen(fd, 64) != 0) die("listen");
  state->listener = fd;
  if (::pipe2(state->wake, O_CLOEXEC) != 0) die("pipe");
  return state;
}

std::unique_ptr<LoopbackServer> LoopbackServer::https(
    const TestCa& ca, bool ipv6, const std::vector<std::string>& dns_names,
    const std::vector<std::string>& ip_addresses) {
  return start_tls(State::open(ipv6), ca, dns_names, ip_addresses);
}

std::unique_ptr<LoopbackServer> LoopbackServer::https_at(const TestCa& ca, const std::string& ipv4_address,
                                                         const std::vector<std::string>& dns_names,
                                                         const std::vector<std::string>& ip_addresses) {
  return start_tls(State::open(false, ipv4_address), ca, dns_names, ip_addresses);
}

std::unique_ptr<LoopbackServer> LoopbackServer::start_tls(std::unique_ptr<State> state, const TestCa& ca,
                                                          const std::vector<std::string>& dns_names,
                                                          const std::vector<std::string>& ip_addresses) {
  PemIdentity identity = ca.issue(dns_names, ip_addresses);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) die("SSL_CTX_new");
  // The memory BIO reads straight from the identity's strings without copying them, so identity
  // has to outlive the parsing.
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate.data(), static_cast<int>(identity.certificate.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(identity.private_key.data(), static_cast<int>(identity.private_key.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    die("loading the server identity");
  }
  // The context holds its own references to both, so these calls release only the local ones.
  X509_free(cert);
  EVP_PKEY_free(key);
  state->tls = ctx;
  // Taken before the move, which leaves state empty. The TLS context is set by now, so the first
  // connection already sees it.
  State* raw = state.get();
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(std::move(state)));
  raw->acceptor = std::thread([raw] { raw->accept_loop(); });
  return server;
}

std::unique_ptr<LoopbackServer> LoopbackServer::http(bool ipv6) {
  auto state = State::open(ipv6);
  State* raw = state.get();
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(std::move(state)));
  raw->acceptor = std::thread([raw] { raw->accept_loop(); });
  return server;
}

// Sets the flag, wakes whatever may be blocked, joins the acceptor, then joins the workers.
// Sockets are shut down and not closed here, because each worker still owns its descriptor.
LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    // Wake readers and writers blocked on their sockets.
    for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  state_->stopped_cv.notify_all();
  char byte = 1;
  (void)!::write(state_->wake[1], &byte, 1);
  if (state_->acceptor.joinable()) state_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mu);
    // With the acceptor gone the list can no longer grow. Joining happens outside the lock because
    // workers need it in forget() and would otherwise never finish.
    workers.swap(state_->workers);
  }
  for (auto& worker : workers) worker.join();
  ::close(state_->listener);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

std::uint16_t LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::origin() const {
  std::string scheme = state_->tls != nullptr ? "https://" : "http://";
  // An IPv6 host needs brackets in a URL to keep its colons apart from the port.
  std::string host = state_->ipv6 ? "[::1]" : state_->ipv4_address;
  return scheme + host + ":" + std::to_string(state_->port);
}

// The path is appended as it is and should begin with a slash.
std::string LoopbackServer::url(std::string_view path) const { return origin() + std::string(path); }

void LoopbackServer::route(std::string path, Response response) {
  // The closure keeps the response and returns a copy for each request, so one route can answer
  // repeatedly.
  route(std::move(path), Handler([response = std::move(response)](const Request&) { return response; }));
}

void LoopbackServer::route(std::string path, Handler handler) {
  std::lock_guard lock(state_->mu);
  // Replaces an earlier handler for the same path; a request that has already copied the old one
  // still finishes with it. Keys are compared with the path without its query.
  state_->routes[std::move(path)] = std::move(handler);
}

std::vector<Request> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mu);
  // Returns a copy, so the caller can inspect it while workers go on adding requests.
  return state_->requests;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size();
}

}  // namespace orvalo::testing
