#include "serve_api/rest_server.hpp"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "serve_api/http_request.hpp"
#include "serve_api/router.hpp"
#include "util/system.hpp"

namespace vantor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// An IP address literal. A zone suffix ("fe80::1%eth0") is refused: it would
// look up an interface by name, and host names are never resolved here.
std::optional<asio::ip::address> listen_address(std::string_view host) {
  if (host.find('%') != std::string_view::npos) return std::nullopt;
  beast::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return address;
}

// A request body type that reads the body and keeps none of it: the routes
// ignore bodies, but a keep-alive connection still has to get past them.
struct discard_body {
  struct value_type {};

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// How long a closing connection waits for the peer's side to close, so the
// last answer is not lost to a reset caused by unread input.
constexpr std::chrono::milliseconds kLingerTimeout{1000};

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// "127.0.0.1:41234" or "[::1]:41234"; "-" once the peer is gone.
std::string peer_text(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "-";
  const auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

http::status status_for_parse_error(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  return http::status::bad_request;
}

}  // namespace

class Session;

struct RestServer::Core {
  Core(std::shared_ptr<const ServerState> s, ServerOptions o)
      : state(std::move(s)),
        options(o),
        thread_count(o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency())),
        ioc(static_cast<int>(thread_count)),
        strand(asio::make_strand(ioc)),
        acceptor(strand),
        accept_retry(strand),
        signals(strand) {}

  void accept();
  void on_accept(const beast::error_code& ec, tcp::socket socket);
  void start_session(tcp::socket socket);
  void begin_stop();
  void forget(Session* session) {
    std::lock_guard lock(mutex);
    sessions.erase(session);
  }
  void run_worker();
  void join();

  // Declared before the I/O context so they outlive the sessions it may
  // still hold while being destroyed.
  std::mutex mutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::optional<std::string> failure;

  std::shared_ptr<const ServerState> state;
  ServerOptions options;
  unsigned thread_count;
  asio::io_context ioc;
  asio::strand<asio::io_context::executor_type> strand;  // acceptor, signals, stopping
  tcp::acceptor acceptor;
  asio::steady_timer accept_retry;
  asio::signal_set signals;
  bool stopping = false;  // only touched on `strand`
  // Set as soon as a stop is asked for, read by every session: an answer
  // started after it says Connection: close.
  std::atomic<bool> stop_requested{false};
  std::atomic<std::uint64_t> abandoned{0};
  std::atomic<std::uint64_t> refused{0};
  std::uint16_t bound_port = 0;
  std::vector<std::thread> threads;
};

// One connection: read a request, answer it, and again while the peer keeps
// the connection alive. Runs on its own strand; route_request runs inline.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, RestServer::Core& core)
      : stream_(std::move(socket)), core_(core), grace_(stream_.get_executor()) {
    if (core_.options.hooks.after_answer) peer_ = peer_text(stream_.socket());
  }
  ~Session() { core_.forget(this); }

  void start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::await_request, shared_from_this()));
  }

  // Over the connection cap, before start(): writes `answer` if the socket
  // takes it at once, then closes.
  void refuse(std::string_view answer) {
    beast::error_code ignored;
    auto& socket = stream_.socket();
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(answer.data(), answer.size()), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // From any thread: close at once unless an answer is being written; that one
  // gets the shutdown grace to finish.
  void stop() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->on_stop(); });
  }

 private:
  // Idle: no byte of the next request yet. Reading: part of it. Answering:
  // routing and writing the answer.
  enum class Phase { Idle, Reading, Answering, Closing };

  void await_request() {
    if (stopping_) return close();
    phase_ = Phase::Idle;
    blank_bytes_ = 0;
    stream_.expires_after(core_.options.read_timeout);
    skip_blank_lines();
  }

  // A server ignores empty lines before a request line (clients may send a
  // CRLF after a body); they count against the header limit.
  void skip_blank_lines() {
    for (;;) {
      auto bytes = buffer_.data();
      const char* p = static_cast<const char*>(bytes.data());
      const std::size_t n = bytes.size();
      if (n == 0) break;
      std::size_t blank = p[0] == '\n' ? 1 : (n >= 2 && p[0] == '\r' && p[1] == '\n') ? 2 : 0;
      if (blank == 0 && !(n == 1 && p[0] == '\r')) return read_request();
      if (blank == 0) break;  // a lone CR: wait for what follows
      buffer_.consume(blank);
      blank_bytes_ += blank;
    }
    if (blank_bytes_ > core_.options.header_limit) return close();
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec || self->stopping_) return self->close();
                              self->skip_blank_lines();
                            });
  }

  void read_request() {
    phase_ = Phase::Reading;
    parser_.emplace();
    parser_->header_limit(core_.options.header_limit);
    parser_->body_limit(core_.options.body_limit);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    received_at_ = std::chrono::system_clock::now();
    started_ = std::chrono::steady_clock::now();
    if (ec && is_parse_error(ec)) {
      phase_ = Phase::Answering;
      auto status = status_for_parse_error(ec);
      return respond(status, kPlainText, std::string(http::obsolete_reason(status)), false, 11,
                     false, false);
    }
    // Timeouts, resets, the peer closing, or a stop.
    if (ec || stopping_) return close();
    phase_ = Phase::Answering;

    const auto& req = parser_->get();
    RequestHead head{req.version(), req.count(http::field::host),
                     req.count(http::field::transfer_encoding), parser_->chunked()};
    if (auto problem = request_problem(head))
      return respond(http::status::bad_request, kPlainText, std::string(*problem), false, 11, false,
                     false);

    // Nobody is left to read the answer: do not work it out.
    if (peer_gone()) {
      ++core_.abandoned;
      return close();
    }

    const bool head_only = req.method() == http::verb::head;
    const std::string target =
        origin_form(view(req.target())).value_or(std::string(view(req.target())));
    ApiResponse answer;
    try {
      answer = answer_request(view(req.method_string()), target);
    } catch (const std::exception&) {
      // One failing request must not take the connection's server down.
      answer = {500, std::string(kPlainText), "Internal Server Error"};
    }
    respond(static_cast<http::status>(answer.status), answer.content_type, std::move(answer.body),
            answer.allow_get, req.version(), req.keep_alive(), head_only);
  }

  // True when the client has closed or reset its side: a request still
  // waiting for its answer has been given up.
  bool peer_gone() {
    char c;
    ssize_t n = ::recv(stream_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }

  ApiResponse answer_request(std::string_view method, std::string_view target) {
    if (const auto& hook = core_.options.hooks.before_route)
      if (auto hooked = hook(method, target)) return std::move(*hooked);
    return route_request(*core_.state, method, target);
  }

  void respond(http::status status, std::string_view content_type, std::string body, bool allow_get,
               unsigned version, bool keep_alive, bool head_only) {
    keep_alive = keep_alive && !stopping_ && !core_.stop_requested.load();
    status_ = static_cast<int>(status);
    body_bytes_ = head_only ? 0 : body.size();
    response_ = {};
    response_.result(status);
    response_.version(version);
    response_.set(http::field::date, http_date(std::time(nullptr)));
    if (!content_type.empty())
      response_.set(http::field::content_type,
                    beast::string_view(content_type.data(), content_type.size()));
    if (allow_get) response_.set(http::field::allow, "GET, HEAD");
    response_.keep_alive(keep_alive);
    if (head_only) {
      // The length of the answer GET would give, without the body.
      response_.content_length(body.size());
    } else {
      response_.body() = std::move(body);
      response_.prepare_payload();
    }
    stream_.expires_after(core_.options.write_timeout);
    if (stopping_) stream_.expires_after(core_.options.shutdown_grace);
    http::async_write(
        stream_, response_,
        beast::bind_front_handler(&Session::on_write, shared_from_this(), keep_alive));
  }

  void on_write(bool keep_alive, beast::error_code ec, std::size_t) {
    grace_.cancel();
    report();
    // A full listing is large; an idle keep-alive connection should not hold it.
    response_ = {};
    if (ec) return;  // the socket closes with the session
    if (!keep_alive || stopping_) return close();
    await_request();
  }

  // Tells the hook about the answer just written, or that failed to be.
  void report() {
    const auto& hook = core_.options.hooks.after_answer;
    if (!hook) return;
    const bool parsed = parser_ && parser_->is_header_done();
    RequestRecord r;
    r.time = received_at_;
    r.peer = peer_;
    r.method = parsed ? view(parser_->get().method_string()) : "-";
    r.target = parsed ? view(parser_->get().target()) : "-";
    r.status = status_;
    r.body_bytes = body_bytes_;
    r.duration = std::chrono::steady_clock::now() - started_;
    try {
      hook(r);
    } catch (const std::exception&) {
      // A failing report must not take the connection's server down.
    }
  }

  // Half-close, then drop whatever the peer still sends until it closes too
  // or the linger time ends.
  void close() {
    if (phase_ == Phase::Closing) return;
    phase_ = Phase::Closing;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTimeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->drain();
                            });
  }

  void on_stop() {
    if (stopping_) return;
    stopping_ = true;
    switch (phase_) {
      case Phase::Idle:
      case Phase::Reading:
        // Nothing is owed to a request not yet whole: the pending read ends
        // at once and its handler closes.
        stream_.cancel();
        break;
      case Phase::Answering:
        // A new expiry would only apply to the next write, and a client that
        // stopped reading lets the current one wait: cut it from outside.
        grace_.expires_after(core_.options.shutdown_grace);
        grace_.async_wait([self = shared_from_this()](beast::error_code ec) {
          if (!ec && self->phase_ == Phase::Answering) self->stream_.cancel();
        });
        break;
      case Phase::Closing:
        break;
    }
  }

  static constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

  beast::tcp_stream stream_;
  RestServer::Core& core_;
  asio::steady_timer grace_;  // ends an answer still being written after a stop
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<discard_body>> parser_;
  http::response<http::string_body> response_;
  std::array<char, 4096> scratch_;
  Phase phase_ = Phase::Idle;
  std::size_t blank_bytes_ = 0;
  bool stopping_ = false;
  // For the after_answer hook.
  std::string peer_;
  std::chrono::system_clock::time_point received_at_;
  std::chrono::steady_clock::time_point started_;
  int status_ = 0;
  std::uint64_t body_bytes_ = 0;
};

void RestServer::Core::accept() {
  acceptor.async_accept(asio::make_strand(ioc),
                        [this](const beast::error_code& ec, tcp::socket socket) {
                          on_accept(ec, std::move(socket));
                        });
}

void RestServer::Core::on_accept(const beast::error_code& ec, tcp::socket socket) {
  if (stopping) return;
  if (ec) {
    // Out of descriptors or a connection reset before it was taken: keep
    // listening, after a pause so a persistent error does not spin.
    accept_retry.expires_after(std::chrono::milliseconds(50));
    accept_retry.async_wait([this](const beast::error_code& e) {
      if (!e && !stopping) accept();
    });
    return;
  }
  start_session(std::move(socket));
  // Take every connection already waiting before queueing the next accept:
  // one accept per trip through the run queue would leave new connections
  // waiting behind every busy one's request, for seconds under load.
  for (;;) {
    tcp::socket next(asio::make_strand(ioc));
    beast::error_code e;
    acceptor.accept(next, e);  // the listener is non-blocking: would_block when none waits
    if (e) break;
    start_session(std::move(next));
  }
  accept();
}

// What a connection over the cap gets before it is closed.
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 19\r\nConnection: close\r\nRetry-After: 1\r\n\r\nService Unavailable";

void RestServer::Core::start_session(tcp::socket socket) {
  auto session = std::make_shared<Session>(std::move(socket), *this);
  {
    std::lock_guard lock(mutex);
    if (sessions.size() < options.max_connections) {
      sessions.emplace(session.get(), session);
      session->start();
      return;
    }
  }
  // Over the cap: a short answer if the socket takes it at once, then close.
  ++refused;
  session->refuse(kBusyAnswer);
}

void RestServer::Core::begin_stop() {
  stop_requested = true;
  asio::post(strand, [this] {
    if (stopping) return;
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    signals.cancel(ignored);
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(mutex);
      for (auto& [ptr, weak] : sessions)
        if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->stop();
  });
}

void RestServer::Core::run_worker() {
  try {
    ioc.run();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = e.what();
    }
    ioc.stop();
  }
}

void RestServer::Core::join() {
  for (auto& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
}

RestServer::RestServer(std::shared_ptr<const ServerState> state, ServerOptions options)
    : core_(std::make_shared<Core>(std::move(state), options)) {}

RestServer::~RestServer() {
  stop();
  (void)wait();  // a failure has nobody left to hear it
}

Result<void> RestServer::start(std::string_view host, std::uint16_t port) {
  Core& c = *core_;
  beast::error_code ec;
  auto address = listen_address(host);
  if (!address)
    return make_error(fmt::format("invalid --host value: '{}'", host), ErrorKind::Invalid);

  // The workers wait on this guard until the listener exists.
  auto guard = asio::make_work_guard(c.ioc);
  try {
    for (unsigned i = 0; i < c.thread_count; ++i) c.threads.emplace_back([&c] { c.run_worker(); });
  } catch (const std::system_error& e) {
    guard.reset();
    c.ioc.stop();
    c.join();
    return make_error(fmt::format("failed to start the asynchronous runtime: {}", e.what()));
  }

  const tcp::endpoint endpoint(*address, port);
  auto fail = [&](const beast::error_code& e) {
    guard.reset();
    stop();
    c.join();
    return make_error(
        fmt::format("bind failed on {}: {}", *socket_address_text(host, port), e.message()));
  };
  c.acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(ec);
  c.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return fail(ec);
  c.acceptor.bind(endpoint, ec);
  if (ec) return fail(ec);
  c.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  c.acceptor.non_blocking(true, ec);
  if (ec) return fail(ec);
  c.bound_port = c.acceptor.local_endpoint().port();
  asio::post(c.strand, [&c] { c.accept(); });
  return {};
}

std::uint16_t RestServer::port() const { return core_->bound_port; }

void RestServer::stop() { core_->begin_stop(); }

void RestServer::stop_on_signals() {
  Core& c = *core_;
  c.signals.add(SIGINT);
  c.signals.add(SIGTERM);
  c.signals.async_wait([&c](const beast::error_code& ec, int) {
    if (!ec) c.begin_stop();
  });
}

Result<void> RestServer::wait() {
  core_->join();
  std::lock_guard lock(core_->mutex);
  if (core_->failure) return make_error(fmt::format("server error: {}", *core_->failure));
  return {};
}

std::uint64_t RestServer::abandoned_requests() const { return core_->abandoned; }

std::uint64_t RestServer::refused_connections() const { return core_->refused; }

std::optional<std::string> socket_address_text(std::string_view host, std::uint16_t port) {
  auto address = listen_address(host);
  if (!address) return std::nullopt;
  if (address->is_v6()) return fmt::format("[{}]:{}", address->to_string(), port);
  return fmt::format("{}:{}", address->to_string(), port);
}

}  // namespace vantor
