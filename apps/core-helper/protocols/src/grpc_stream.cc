/*
 * Runs a byte stream over one HTTP/2 stream, as gRPC messages or as a plain request body.
 * GrpcStream is the caller's handle; the state lives in a shared Core, which pending reads, writes
 * and timer waits also hold. Received bytes pass from `wire` through parse_frames to `plain`, by
 * way of `messages` under gRPC, while pump keeps reading until enough plaintext waits. Written
 * bytes are framed into `sending`, cut into DATA frames by send_more as the peer's windows allow,
 * and sent in order from `queue`. The first failure is kept and stops further I/O.
 */
#include "grpc_stream.h"

#include "crypto.h"

#include <cstring>
#include <deque>
#include <optional>

namespace orvalo::protocols {
namespace {

using crypto::Bytes;

constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kPing = 0x6,
                       kGoAway = 0x7, kWindowUpdate = 0x8;
// END_STREAM and ACK share the value 0x1; which one is meant depends on the frame type.
constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8, kPriority = 0x20;
constexpr std::uint32_t kStream = 1;
constexpr std::size_t kFrameHeader = 9;
constexpr std::size_t kMaxFrame = 16384;             // the protocol default; we never raise it
constexpr std::int64_t kOurWindow = 4 << 20;         // what the peer may send ahead of our reads
constexpr std::size_t kMaxMessage = 4 << 20;         // a larger gRPC message is refused
constexpr std::size_t kMaxHunk = 256 * 1024;         // our writes are cut into messages of this size
constexpr std::size_t kPauseAbove = 1 << 20;         // stop reading while this much waits for the reader

void put_frame(Bytes& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
               crypto::ByteView payload) {
  // The length field has 24 bits and does not count the 9 header bytes: a payload of 16384 is
  // written as 00 40 00.
  const std::size_t n = payload.size();
  out.insert(out.end(), {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                         static_cast<std::uint8_t>(n), type, flags, static_cast<std::uint8_t>(stream >> 24),
                         static_cast<std::uint8_t>(stream >> 16), static_cast<std::uint8_t>(stream >> 8),
                         static_cast<std::uint8_t>(stream)});
  out.insert(out.end(), payload.begin(), payload.end());
}

void put_u32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

std::uint32_t get_u32(const std::uint8_t* p) {
  // The casts come before the shifts because a byte promotes to signed int, where a top byte of
  // 0x80 or more would not fit after a shift by 24.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void put_varint(Bytes& out, std::uint64_t v) {
  // Low seven bits go first, with the top bit set while more follow: 300 becomes AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// HPACK literal header field without indexing, with a literal name.
void put_header(Bytes& out, std::string_view name, std::string_view value) {
  out.push_back(0x00);
  auto put_string = [&out](std::string_view s) {
    // 7-bit prefix integer, no Huffman coding.
    if (s.size() < 127) {
      out.push_back(static_cast<std::uint8_t>(s.size()));
    } else {
      // 127 fills the prefix and the remainder follows in groups of seven bits: a length of 300
      // leaves 173, written as 127, 173, 1 (127 + 45 + 128).
      out.push_back(127);
      std::size_t rest = s.size() - 127;
      while (rest >= 128) {
        out.push_back(static_cast<std::uint8_t>(rest % 128 + 128));
        rest /= 128;
      }
      out.push_back(static_cast<std::uint8_t>(rest));
    }
    out.insert(out.end(), s.begin(), s.end());
  };
  put_string(name);
  put_string(value);
}

struct Core : std::enable_shared_from_this<Core> {
  std::unique_ptr<Stream> lower;
  bool raw = false;  // h2: bodies carry the bytes without gRPC framing
  // Input: raw frames, then gRPC message bytes, then plaintext.
  Bytes wire;
  // Bytes of `wire` that hold received data; the vector itself is larger, to give the next read
  // its space.
  std::size_t wire_length = 0;
  Bytes messages;
  Bytes plain;
  // Start of the plaintext not yet handed out. Reads move this offset instead of erasing from the
  // front of `plain`.
  std::size_t plain_offset = 0;
  bool pumping = false;
  bool remote_ended = false;
  // Tells a normal end of the connection from one that comes before any answer, which pump reports
  // as a failure.
  bool seen_headers = false;
  std::error_code failure;
  // A reader waiting for data, and a writer waiting for flow-control window,
  // wait on these timers (never expiring, cancelled to wake them): their
  // handlers then belong to the io_context, as a socket's would, so a
  // shutdown of the io_context frees them instead of leaving a cycle
  // through the stream that holds them.
  explicit Core(asio::any_io_executor executor) : reader_wake(executor), writer_wake(executor) {}
  asio::steady_timer reader_wake;
  asio::steady_timer writer_wake;
  bool reader_waiting = false;
  bool writer_waiting = false;
  // Output: frames written one at a time.
  std::deque<Bytes> queue;
  bool writing = false;
  Bytes sending;          // the gRPC message of the user write in progress
  std::size_t sent = 0;
  std::int64_t connection_window = 65535;
  // Signed because a SETTINGS frame may lower the window below what is already spent, leaving it
  // negative until updates arrive.
  std::int64_t stream_window = 65535;
  std::int64_t peer_initial_window = 65535;

  asio::any_io_executor executor() { return lower->get_executor(); }

  void enqueue(Bytes bytes) {
    queue.push_back(std::move(bytes));
    flush();
  }

  void flush() {
    if (writing || queue.empty() || failure) return;
    writing = true;
    // The buffer only points into the front element, so that element must stay in place until the
    // write completes. Appending to a deque does not move its elements, so enqueue may run
    // meanwhile.
    lower->async_write(asio::buffer(queue.front()), [self = shared_from_this()](std::error_code ec, std::size_t) {
      self->writing = false;
      self->queue.pop_front();
      if (ec) {
        self->queue.clear();
        self->fail(ec);
        return;
      }
      self->flush();
    });
  }

  // Sends as much of the pending user message as the windows allow.
  // A user write is done once all of it is queued; the queue is bounded by
  // the peer's flow-control window.
  void send_more() {
    // Resumes at `sent`, so async_write can start a message and later SETTINGS or WINDOW_UPDATE
    // frames can continue it.
    while (sent < sending.size()) {
      const std::int64_t window = std::min(connection_window, stream_window);
      if (window <= 0) return;  // wait for WINDOW_UPDATE
      // With both windows at 65535, a 70000-byte message goes out as three frames of 16384 and one
      // of 16383; the last 4465 bytes wait for an update.
      const std::size_t n =
          std::min({sending.size() - sent, kMaxFrame, static_cast<std::size_t>(window)});
      Bytes frame;
      put_frame(frame, kData, 0, kStream, crypto::ByteView(sending.data() + sent, n));
      sent += n;
      connection_window -= static_cast<std::int64_t>(n);
      stream_window -= static_cast<std::int64_t>(n);
      enqueue(std::move(frame));
    }
    // When called from async_write no writer waits yet, and async_write checks `sent` itself; this
    // wakes a writer held back earlier.
    if (writer_waiting && sent == sending.size()) writer_wake.cancel();
  }

  void fail(std::error_code ec) {
    // The first cause wins, so errors that follow from closing the lower stream do not replace it.
    if (!failure) failure = ec;
    wake_reader();
    if (writer_waiting) writer_wake.cancel();
  }

  void wake_reader() {
    // The read handler takes "no plaintext and no failure" for end of stream, so waking it after a
    // mere PING or SETTINGS would report a false eof.
    if (reader_waiting && (has_plain() || failure || remote_ended)) reader_wake.cancel();
  }

  bool has_plain() const { return plain_offset < plain.size(); }

  std::size_t take(asio::mutable_buffer buffer) {
    const std::size_t n = std::min(buffer.size(), plain.size() - plain_offset);
    std::memcpy(buffer.data(), plain.data() + plain_offset, n);
    plain_offset += n;
    if (plain_offset == plain.size()) {
      plain.clear();
      plain_offset = 0;
    }
    return n;
  }

  // Keeps one read of frames outstanding while there is room for their data.
  void pump() {
    // `pumping` allows one read at a time, since a second would share the same space in `wire` and
    // the resize below could move memory under the first.
    if (pumping || failure || remote_ended) return;
    // Reading resumes when async_read_some has taken data and calls pump again. Until then unread
    // bytes stay in the lower stream, which slows the peer.
    if (plain.size() - plain_offset > kPauseAbove) return;
    pumping = true;
    if (wire.size() < wire_length + 65536) wire.resize(wire_length + 65536);
    lower->async_read_some(asio::buffer(wire.data() + wire_length, 65536),
                           [self = shared_from_this()](std::error_code ec, std::size_t n) {
                             self->pumping = false;
                             if (ec) {
                               // Once response headers were seen, a closed connection counts as
                               // the end of the data even without END_STREAM.
                               if (ec == asio::error::eof && self->seen_headers) {
                                 self->remote_ended = true;
                                 self->wake_reader();
                               } else {
                                 self->fail(ec);
                               }
                               return;
                             }
                             self->wire_length += n;
                             if (!self->parse_frames()) {
                               self->fail(ProtocolError::bad_data);
                               self->lower->close();
                               return;
                             }
                             self->wake_reader();
                             self->pump();
                           });
  }

  bool parse_frames() {
    std::size_t pos = 0;
    while (wire_length - pos >= kFrameHeader) {
      const std::uint8_t* h = wire.data() + pos;
      const std::size_t length = static_cast<std::size_t>(h[0]) << 16 | static_cast<std::size_t>(h[1]) << 8 | h[2];
      if (length > kMaxFrame) return false;
      // An incomplete frame stays in `wire` until a later read brings the rest.
      if (wire_length - pos < kFrameHeader + length) break;
      // The mask drops the reserved top bit of the stream number.
      if (!handle_frame(h[3], h[4], get_u32(h + 5) & 0x7FFFFFFF, h + kFrameHeader, length)) return false;
      pos += kFrameHeader + length;
    }
    // Moves the unparsed tail to the front; the ranges can overlap, hence memmove. With 30 bytes
    // held and a first frame of 9 + 12, the last 9 move down.
    std::memmove(wire.data(), wire.data() + pos, wire_length - pos);
    wire_length -= pos;
    return true;
  }

  // False means a protocol violation, on which pump fails the stream and closes the lower one.
  // Frames that are merely of no interest return true.
  bool handle_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::uint8_t* p,
                    std::size_t n) {
    switch (type) {
      case kData: {
        if (stream != kStream) return true;
        const std::size_t full = n;
        if (flags & kPadded) {
          // The first byte gives the padding length, and the padding ends the payload: with n = 10
          // and p[0] = 3, six data bytes remain. A padding length of n or more cannot fit.
          if (n < 1 || p[0] >= n) return false;
          n -= 1 + p[0];
          p += 1;
        }
        if (raw) {
          plain.insert(plain.end(), p, p + n);
        } else {
          messages.insert(messages.end(), p, p + n);
          if (!parse_messages()) return false;
        }
        // The data is buffered now; let the peer send more. Backpressure
        // comes from pausing the read loop, not from withholding updates.
        if (full > 0) {
          // Flow control counts padding too, so `full` is given back, not `n`. Both the connection
          // (stream 0) and the stream window need the credit, and a zero increment would be a
          // protocol error.
          Bytes update;
          Bytes inc;
          put_u32(inc, static_cast<std::uint32_t>(full));
          put_frame(update, kWindowUpdate, 0, 0, inc);
          put_frame(update, kWindowUpdate, 0, kStream, inc);
          enqueue(std::move(update));
        }
        // Data already in `plain` is still delivered, because reads look there before they report
        // eof.
        if (flags & kEndStream) remote_ended = true;
        return true;
      }
      case kHeaders: {
        if (stream != kStream) return true;
        if (!seen_headers) {
          seen_headers = true;
          // A pad length byte and five priority bytes may come before the header block: with both
          // flags set, the first field is at offset 6. Later header blocks, such as trailers, are
          // not examined.
          std::size_t skip = 0;
          if (flags & kPadded) skip += 1;
          if (flags & kPriority) skip += 5;
          // The answer's first field is :status; 0x88 is the indexed ":status: 200".
          // Other indexed statuses (204 ... 500) mean the call was refused.
          if (n > skip && p[skip] >= 0x89 && p[skip] <= 0x8E) return false;
        }
        if (flags & kEndStream) remote_ended = true;
        return true;
      }
      case kRstStream:
        if (stream == kStream) {
          fail(asio::error::connection_reset);
        }
        return true;
      case kSettings: {
        if (flags & kAck) return true;
        // Each setting takes six bytes: a 16-bit id and a 32-bit value.
        if (n % 6 != 0) return false;
        for (std::size_t i = 0; i < n; i += 6) {
          const std::uint16_t id = static_cast<std::uint16_t>(p[i] << 8 | p[i + 1]);
          const std::uint32_t value = get_u32(p + i + 2);
          if (id == 0x4) {  // SETTINGS_INITIAL_WINDOW_SIZE changes every open stream's window
            // Only the difference is applied, so bytes in flight stay counted. With 40000 of 65535
            // spent, a new value of 16384 turns 25535 into -23616, and send_more then waits.
            stream_window += static_cast<std::int64_t>(value) - peer_initial_window;
            peer_initial_window = value;
          }
        }
        Bytes ack;
        put_frame(ack, kSettings, kAck, 0, {});
        enqueue(std::move(ack));
        // A raised initial window may release a write that was waiting, and no WINDOW_UPDATE need
        // follow.
        send_more();
        return true;
      }
      case kPing: {
        // An ACK must not be answered, or two peers would echo each other without end.
        if ((flags & kAck) || n != 8) return true;
        Bytes pong;
        put_frame(pong, kPing, kAck, 0, crypto::ByteView(p, 8));
        enqueue(std::move(pong));
        return true;
      }
      case kGoAway:
        remote_ended = true;
        return true;
      case kWindowUpdate: {
        if (n != 4) return false;
        const std::int64_t increment = get_u32(p) & 0x7FFFFFFF;
        // Stream 0 stands for the connection as a whole. Sending needs room in both windows, so
        // send_more runs after either changes.
        if (stream == 0) connection_window += increment;
        if (stream == kStream) stream_window += increment;
        send_more();
        return true;
      }
      default:
        return true;  // PRIORITY, PUSH_PROMISE (refused by our settings), CONTINUATION, unknown
    }
  }

  // Takes complete gRPC messages out of `messages`, each a Hunk.
  bool parse_messages() {
    std::size_t pos = 0;
    // Each message starts with a compression flag byte and a four-byte big-endian length. Messages
    // and DATA frames need not line up: one may span several frames, or one frame may hold
    // several.
    while (messages.size() - pos >= 5) {
      if (messages[pos] != 0) return false;  // compressed messages were not offered
      const std::size_t length = get_u32(messages.data() + pos + 1);
      // Checked before waiting for the body, so an oversized message is refused by its prefix and
      // not buffered first.
      if (length > kMaxMessage) return false;
      if (messages.size() - pos < 5 + length) break;
      if (!parse_hunk(messages.data() + pos + 5, length)) return false;
      pos += 5 + length;
    }
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
  }

  static bool read_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
    v = 0;
    // Shifts run from 0 to 63 in steps of 7, so at most ten bytes are read. A longer or cut-off
    // varint returns false, with `p` already moved.
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
      const std::uint8_t b = *p++;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

  bool parse_hunk(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t* end = p + n;
    while (p < end) {
      std::uint64_t key = 0;
      if (!read_varint(p, end, key)) return false;
      const auto wire_type = key & 7;
      if (wire_type == 2) {
        std::uint64_t length = 0;
        // The length is compared with the bytes left, not added to `p` first, so a huge value
        // cannot overflow the pointer.
        if (!read_varint(p, end, length) || length > static_cast<std::uint64_t>(end - p)) return false;
        // The low three bits of the key are the wire type, the rest the field number. Field 1 is
        // the data; other fields are skipped by their type.
        if ((key >> 3) == 1) plain.insert(plain.end(), p, p + length);
        p += length;
      } else if (wire_type == 0) {
        std::uint64_t ignored = 0;
        if (!read_varint(p, end, ignored)) return false;
      } else if (wire_type == 1 || wire_type == 5) {
        const std::size_t size = wire_type == 1 ? 8 : 4;
        if (static_cast<std::size_t>(end - p) < size) return false;
        p += size;
      } else {
        return false;
      }
    }
    return true;
  }
};

class GrpcStream final : public Stream {
 public:
  // `service` empty: the raw h2 transport, a PUT to `path`.
  GrpcStream(std::unique_ptr<Stream> lower, const std::string& authority, const std::string& service,
             const std::string& path, bool tls)
      : core_(std::make_shared<Core>(lower->get_executor())) {
    // The executor was read from `lower` in the initializer, before this move empties the pointer.
    core_->lower = std::move(lower);
    // The path alone picks the mode: make_h2_stream never passes an empty one, while
    // make_grpc_stream always does, so an empty service name still means gRPC.
    core_->raw = !path.empty();
    Bytes start;
    const std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    start.insert(start.end(), preface.begin(), preface.end());
    Bytes settings;
    settings.insert(settings.end(), {0x00, 0x02});  // ENABLE_PUSH = 0
    put_u32(settings, 0);
    settings.insert(settings.end(), {0x00, 0x04});  // INITIAL_WINDOW_SIZE
    put_u32(settings, static_cast<std::uint32_t>(kOurWindow));
    put_frame(start, kSettings, 0, 0, settings);
    Bytes increment;
    // SETTINGS changes stream windows only. The connection window starts at 65535 and needs this
    // increment of 4128769 to reach the same 4 MiB.
    put_u32(increment, static_cast<std::uint32_t>(kOurWindow - 65535));
    put_frame(start, kWindowUpdate, 0, 0, increment);
    Bytes headers;
    if (core_->raw) {
      put_header(headers, ":method", "PUT");
      headers.push_back(tls ? 0x87 : 0x86);  // :scheme https / http, indexed
      put_header(headers, ":path", path);
      put_header(headers, ":authority", authority);
      put_header(headers, "cache-control", "no-store");
    } else {
      headers = {0x83, static_cast<std::uint8_t>(tls ? 0x87 : 0x86)};  // :method POST, :scheme
      put_header(headers, ":path", "/" + service + "/Tun");
      put_header(headers, ":authority", authority);
      put_header(headers, "content-type", "application/grpc");
      put_header(headers, "te", "trailers");
      put_header(headers, "user-agent", "grpc-c++/1.51");
    }
    // END_HEADERS without END_STREAM: the header block is complete, but the request body stays
    // open for later writes.
    put_frame(start, kHeaders, kEndHeaders, kStream, headers);
    // The preface must be the first bytes sent. It shares one buffer with SETTINGS and the
    // request, so nothing can get between them and no round trip is spent waiting.
    core_->enqueue(std::move(start));
    core_->pump();
  }

  ~GrpcStream() override { close(); }

  asio::any_io_executor get_executor() override { return core_->executor(); }

  void async_read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    Core& c = *core_;
    // Buffered plaintext is served before any failure or eof is reported, and an empty buffer
    // completes at once with zero bytes.
    if (c.has_plain() || c.failure || c.remote_ended || buffer.size() == 0) {
      std::error_code ec;
      std::size_t n = 0;
      if (buffer.size() == 0) {
      } else if (c.has_plain()) {
        n = c.take(buffer);
      } else {
        ec = c.failure ? c.failure : std::error_code(asio::error::eof);
      }
      // Posted, not called here, so the handler cannot run inside the caller's own
      // async_read_some.
      asio::post(c.executor(), [h = std::move(handler), ec, n]() mutable { h(ec, n); });
      c.pump();
      return;
    }
    c.reader_waiting = true;
    c.reader_wake.expires_at(asio::steady_timer::time_point::max());
    // The error code is ignored because cancelling is the wake-up signal; the state of the core
    // decides the result. There is one timer and one flag, so only one read may be pending, and
    // its buffer must live until the handler runs.
    c.reader_wake.async_wait([core = core_, buffer, h = std::move(handler)](std::error_code) mutable {
      core->reader_waiting = false;
      if (core->has_plain()) {
        const std::size_t n = core->take(buffer);
        core->pump();  // there may be room again
        h({}, n);
      } else {
        h(core->failure ? core->failure : std::error_code(asio::error::eof), 0);
      }
    });
    c.pump();
  }

  void async_write(asio::const_buffer buffer, IoHandler handler) override {
    Core& c = *core_;
    if (c.failure || buffer.size() == 0) {
      asio::post(c.executor(), [h = std::move(handler), ec = c.failure]() mutable { h(ec, 0); });
      return;
    }
    // One or more gRPC messages, each a Hunk of at most kMaxHunk bytes; the
    // bytes as they are for h2.
    c.sending.clear();
    c.sent = 0;
    const auto* data = static_cast<const std::uint8_t*>(buffer.data());
    if (c.raw) c.sending.assign(data, data + buffer.size());
    // 300000 bytes become two messages, with 262144 and 37856 data bytes.
    for (std::size_t at = 0; !c.raw && at < buffer.size(); at += kMaxHunk) {
      const std::size_t n = std::min(kMaxHunk, buffer.size() - at);
      // 0x0A is field 1 with wire type 2, the key parse_hunk looks for.
      Bytes hunk{0x0A};
      put_varint(hunk, n);
      c.sending.push_back(0);
      // The message length covers the key and the varint as well: a full piece of 262144 bytes has
      // 4 bytes in front, giving 262148.
      put_u32(c.sending, static_cast<std::uint32_t>(hunk.size() + n));
      c.sending.insert(c.sending.end(), hunk.begin(), hunk.end());
      c.sending.insert(c.sending.end(), data + at, data + at + n);
    }
    c.send_more();
    const std::size_t size = buffer.size();
    // Done means queued, not yet written to the lower stream. The size reported is the caller's
    // byte count, without framing.
    if (c.sent == c.sending.size()) {
      asio::post(c.executor(), [h = std::move(handler), size]() mutable { h({}, size); });
      return;
    }
    c.writer_waiting = true;
    c.writer_wake.expires_at(asio::steady_timer::time_point::max());
    c.writer_wake.async_wait([core = core_, size, h = std::move(handler)](std::error_code) mutable {
      core->writer_waiting = false;
      if (core->failure) {
        h(core->failure, 0);
      } else {
        h({}, size);
      }
    });
  }

  void async_shutdown_send(DoneHandler handler) override {
    Bytes end;
    // An empty DATA frame uses no window, so it is queued directly. The preceding write must have
    // completed, since bytes still held in `sending` would otherwise follow END_STREAM.
    put_frame(end, kData, kEndStream, kStream, {});
    core_->enqueue(std::move(end));
    asio::post(core_->executor(), [h = std::move(handler), ec = core_->failure]() mutable { h(ec); });
  }

  void close() override {
    core_->lower->close();
    // Wakes a waiting reader and writer so that their handlers complete. The destructor comes here
    // too, so this can run twice on one stream.
    core_->fail(asio::error::operation_aborted);
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Stream> make_grpc_stream(std::unique_ptr<Stream> lower, const std::string& authority,
                                         const std::string& service, bool tls) {
  return std::make_unique<GrpcStream>(std::move(lower), authority, service, std::string(), tls);
}

std::unique_ptr<Stream> make_h2_stream(std::unique_ptr<Stream> lower, const std::string& authority,
                                       const std::string& path, bool tls) {
  // An empty path becomes "/", which also keeps the constructor in raw mode.
  return std::make_unique<GrpcStream>(std::move(lower), authority, std::string(),
                                      path.empty() ? std::string("/") : path, tls);
}

}  // namespace orvalo::protocols
