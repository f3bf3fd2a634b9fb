#include "serve_api/rest_server.hpp"

#include <sys/socket.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "hardware/usable_cores.hpp"
#include "serve_api/answer_store.hpp"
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

// A request body type that reads the body and keeps it only for a route that
// reads bodies: the other routes ignore theirs, but a keep-alive connection
// still has to get past them.
struct request_body {
  struct value_type {
    bool keep = false;  // set once the head shows a body route's request
    std::string data;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& v) : v_(v) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      // The parser has held the length to the route's limit already.
      if (v_.keep && length) v_.data.reserve(static_cast<std::size_t>(*length));
    }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      if (v_.keep)
        for (auto b : beast::buffers_range_ref(buffers))
          v_.data.append(static_cast<const char*>(b.data()), b.size());
      return asio::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& v_;
  };
};

// A response body that is an answer held in the store, written from the
// store's bytes: the head and the body go out together in one gather write,
// and the body is never copied, however many connections send it at once.
struct held_body {
  using value_type = AnswerStore::Held;
  static std::uint64_t size(const value_type& held) { return held ? held.answer().body.size() : 0; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& held) : held_(held) {}
    void init(beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_ || !held_ || held_.answer().body.empty()) return boost::none;
      done_ = true;
      const std::string& body = held_.answer().body;
      return {{const_buffers_type(body.data(), body.size()), false}};
    }

   private:
    const value_type& held_;
    bool done_ = false;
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

// How an answer goes back: in the request's HTTP version, the connection kept
// open after it or not, with its body or (HEAD) without.
struct Delivery {
  unsigned version = 11;
  bool keep_alive = false;
  bool head_only = false;
};

// For a request that could not be read as one: HTTP/1.1, the whole answer,
// then the connection closes (what follows on it cannot be trusted).
constexpr Delivery kThenClose{};

http::status status_for_parse_error(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  return http::status::bad_request;
}

}  // namespace

class Session;

struct RestServer::Core {
  Core(std::shared_ptr<const ServerState> s, ServerOptions o)
      : answers(o.answers),
        state(std::move(s)),
        options(o),
        thread_count(o.threads ? o.threads : read_usable_cores()),
        loops(make_loops(thread_count)),
        work(static_cast<int>(thread_count)),
        strand(asio::make_strand(*loops.front())),
        acceptor(strand),
        accept_retry(strand),
        signals(strand),
        quiet_check(strand) {}

  using Loop = asio::io_context;
  static std::vector<std::unique_ptr<Loop>> make_loops(unsigned n) {
    std::vector<std::unique_ptr<Loop>> loops;
    for (unsigned i = 0; i < n; ++i) loops.push_back(std::make_unique<Loop>(1));
    return loops;
  }
  // The loop the next connection is served on, in turn.
  Loop& next_loop() { return *loops[next_connection++ % loops.size()]; }

  void accept();
  void watch_for_quiet();
  void on_accept(const beast::error_code& ec, tcp::socket socket);
  void start_session(tcp::socket socket);
  void begin_stop();
  void forget(Session* session) {
    std::lock_guard lock(mutex);
    sessions.erase(session);
  }
  void run(asio::io_context& context);
  void stop_all();
  void join();

  // Declared before the I/O contexts so they outlive the sessions those may
  // still hold while being destroyed.
  std::mutex mutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::optional<std::string> failure;
  AnswerStore answers;

  std::shared_ptr<const ServerState> state;
  ServerOptions options;
  unsigned thread_count;
  // Connections are spread over one single-threaded loop per thread, as
  // they are accepted: a request waits only behind the few connections of
  // its own loop, never in one queue behind every connection's writes.
  std::vector<std::unique_ptr<Loop>> loops;
  // Answers not kept yet are worked out here, so a listing being made holds
  // up no loop and no cheap route behind it.
  asio::io_context work;
  // Keep the loops and the work pool running while no connection needs them.
  std::vector<asio::executor_work_guard<Loop::executor_type>> idle_guards;
  std::size_t next_connection = 0;                       // only touched on `strand`
  asio::strand<asio::io_context::executor_type> strand;  // acceptor, signals, stopping
  tcp::acceptor acceptor;
  asio::steady_timer accept_retry;
  asio::signal_set signals;
  // Once requests stop coming, the allocator is told to return what it keeps
  // free: a burst of listings leaves no memory behind.
  asio::steady_timer quiet_check;
  std::atomic<std::uint64_t> requests{0};
  std::uint64_t requests_seen = 0;  // only touched on `strand`
  bool trimmed = true;              // likewise
  bool stopping = false;            // likewise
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
    const std::uint64_t route_limit = core_.options.route_body_limit;
    if (route_limit == 0 || !core_.options.hooks.body_routes.takes) {
      parser_->body_limit(core_.options.body_limit);
      http::async_read(stream_, buffer_, *parser_,
                       beast::bind_front_handler(&Session::on_read, shared_from_this()));
      return;
    }
    // A body route may take a larger body: the head is read first, under the
    // larger limit, and the request's own limit is set once its target is known.
    parser_->body_limit(std::max(route_limit, core_.options.body_limit));
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_head, shared_from_this()));
  }

  void on_head(beast::error_code ec, std::size_t n) {
    if (ec) return on_read(ec, n);
    const auto& req = parser_->get();
    const std::string target =
        origin_form(view(req.target())).value_or(std::string(view(req.target())));
    const bool takes = core_.options.hooks.body_routes.takes(view(req.method_string()), target);
    if (takes) {
      parser_->get().body().keep = true;
    } else {
      // Any other request keeps the limit it always had.
      if (auto length = parser_->content_length(); length && *length > core_.options.body_limit)
        return on_read(http::error::body_limit, 0);
      parser_->body_limit(core_.options.body_limit);
    }
    if (parser_->is_done()) return on_read({}, 0);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    core_.requests.fetch_add(1, std::memory_order_relaxed);
    received_at_ = std::chrono::system_clock::now();
    started_ = std::chrono::steady_clock::now();
    if (ec && is_parse_error(ec)) {
      phase_ = Phase::Answering;
      return respond(unreadable(status_for_parse_error(ec)), kThenClose);
    }
    // Timeouts, resets, the peer closing, or a stop.
    if (ec || stopping_) return close();
    phase_ = Phase::Answering;

    const auto& req = parser_->get();
    RequestHead head{req.version(), req.count(http::field::host),
                     req.count(http::field::transfer_encoding), parser_->chunked()};
    if (auto problem = request_problem(head))
      return respond(bad_request(std::string(*problem)), kThenClose);

    const bool head_only = req.method() == http::verb::head;
    const bool get_or_head = head_only || req.method() == http::verb::get;
    std::string target = origin_form(view(req.target())).value_or(std::string(view(req.target())));
    std::string method(view(req.method_string()));
    const Delivery delivery{req.version(), req.keep_alive(), head_only};
    if (parser_->get().body().keep)
      return answer_with_body(std::move(method), std::move(target), delivery);

    // The hook's answers and kept ones cost next to nothing: answered here.
    AnswerStore::Held answer = quick_answer(method, target, get_or_head);
    if (answer) {
      if (peer_gone()) return abandon();
      return respond(std::move(answer), delivery);
    }
    // Anything else is worked out on the work pool; this loop serves its
    // other connections meanwhile, and keeps running (the work is tracked on
    // it) until the answer is back.
    asio::post(core_.work, [self = shared_from_this(), method = std::move(method),
                            target = std::move(target), get_or_head, delivery,
                            loop = asio::prefer(stream_.get_executor(),
                                                asio::execution::outstanding_work.tracked)] {
      // Nobody is left to read the answer: do not work it out.
      if (self->peer_gone()) return asio::post(loop, [self] { self->abandon(); });
      AnswerStore::Held made = self->make_answer(method, target, get_or_head);
      asio::post(loop, [self, made = std::make_shared<AnswerStore::Held>(std::move(made)),
                        delivery] { self->respond(std::move(*made), delivery); });
    });
  }

  // A body route's request, answered on the work pool with its body.
  void answer_with_body(std::string method, std::string target, Delivery delivery) {
    asio::post(
        core_.work,
        [self = shared_from_this(), method = std::move(method), target = std::move(target),
         body = std::move(parser_->get().body().data), delivery,
         loop = asio::prefer(stream_.get_executor(), asio::execution::outstanding_work.tracked)] {
          if (self->peer_gone()) return asio::post(loop, [self] { self->abandon(); });
          AnswerStore::Held made;
          try {
            made =
                self->admit({}, self->core_.options.hooks.body_routes.answer(method, target, body));
          } catch (const std::exception&) {
            made = self->failed();
          }
          asio::post(loop, [self, made = std::make_shared<AnswerStore::Held>(std::move(made)),
                            delivery] { self->respond(std::move(*made), delivery); });
        });
  }

  void abandon() {
    ++core_.abandoned;
    close();
  }

  // True when the client has closed or reset its side: a request still
  // waiting for its answer has been given up.
  bool peer_gone() {
    char c;
    ssize_t n = ::recv(stream_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }

  // The answer to a request when it costs next to nothing: the hook's
  // (/metrics, which changes with each request and is not kept), or one the
  // store keeps. The routes' answers to GET and HEAD depend on the target
  // alone, so they are kept by target.
  AnswerStore::Held quick_answer(std::string_view method, const std::string& target,
                                 bool get_or_head) {
    try {
      if (const auto& hook = core_.options.hooks.before_route)
        if (auto hooked = hook(method, target)) return admit({}, std::move(*hooked));
      if (get_or_head) return core_.answers.find(target);
    } catch (const std::exception&) {
      return failed();
    }
    return {};
  }

  // The router's answer, kept for next time. Runs on the work pool.
  AnswerStore::Held make_answer(std::string_view method, const std::string& target,
                                bool get_or_head) {
    try {
      if (!get_or_head) return admit({}, route_request(*core_.state, method, target));
      auto held = core_.answers.find_or_make(target, [&] {
        ApiResponse a = route_request(*core_.state, method, target);
        return StoredAnswer{a.status, std::move(a.content_type), std::move(a.body), a.allow_get};
      });
      if (held) return held;
      return unavailable();
    } catch (const std::exception&) {
      return failed();
    }
  }

  // One failing request must not take the connection's server down.
  AnswerStore::Held failed() {
    return plain(http::status::internal_server_error, "Internal Server Error");
  }

  // A new answer into the store; when it would take the bodies held past
  // their limit, a 503 instead (the client may retry at once).
  AnswerStore::Held admit(std::string key, ApiResponse a) {
    auto held = core_.answers.admit(std::move(key), {a.status, std::move(a.content_type),
                                                     std::move(a.body), a.allow_get, a.allow_post});
    if (held) return held;
    return unavailable();
  }

  // The plain-text answers the server gives of its own.
  AnswerStore::Held bad_request(std::string why) {
    return plain(http::status::bad_request, std::move(why));
  }
  // A request that could not be read: its status and the status's words.
  AnswerStore::Held unreadable(http::status status) {
    return plain(status, std::string(http::obsolete_reason(status)));
  }
  // No room now: the client may retry at once.
  AnswerStore::Held unavailable() {
    return plain(http::status::service_unavailable, "Service Unavailable");
  }
  AnswerStore::Held plain(http::status status, std::string body) {
    return core_.answers.admit(
        {}, {static_cast<int>(status), std::string(kPlainText), std::move(body), false});
  }

  void respond(AnswerStore::Held held, Delivery delivery) {
    const StoredAnswer& answer = held.answer();
    const auto status = static_cast<http::status>(answer.status);
    const bool head_only = delivery.head_only;
    const bool keep_alive = delivery.keep_alive && !stopping_ && !core_.stop_requested.load();
    status_ = answer.status;
    body_bytes_ = head_only ? 0 : answer.body.size();
    response_ = {};
    response_.result(status);
    response_.version(delivery.version);
    response_.set(http::field::date, http_date(std::time(nullptr)));
    if (!answer.content_type.empty())
      response_.set(http::field::content_type,
                    beast::string_view(answer.content_type.data(), answer.content_type.size()));
    if (answer.allow_get) response_.set(http::field::allow, "GET, HEAD");
    if (answer.allow_post) response_.set(http::field::allow, "POST");
    if (status == http::status::service_unavailable) response_.set(http::field::retry_after, "1");
    response_.keep_alive(keep_alive);
    if (head_only) {
      // The length of the answer GET would give, without the body.
      response_.content_length(answer.body.size());
    } else {
      response_.body() = std::move(held);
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
    // Lets the answer go: an idle keep-alive connection does not hold it.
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
  std::optional<http::request_parser<request_body>> parser_;
  http::response<held_body> response_;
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
  acceptor.async_accept(next_loop(), [this](const beast::error_code& ec, tcp::socket socket) {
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
    tcp::socket next(next_loop());
    beast::error_code e;
    acceptor.accept(next, e);  // the listener is non-blocking: would_block when none waits
    if (e) break;
    start_session(std::move(next));
  }
  accept();
}

void RestServer::Core::watch_for_quiet() {
  quiet_check.expires_after(std::chrono::seconds(1));
  quiet_check.async_wait([this](const beast::error_code& ec) {
    if (ec || stopping) return;
    const std::uint64_t now = requests.load(std::memory_order_relaxed);
    if (now != requests_seen) {
      requests_seen = now;
      trimmed = false;
    } else if (!trimmed) {
      // A second without a request: the walk over the heaps is done on
      // the work pool, not on a loop with connections.
      trimmed = true;
#if defined(__GLIBC__)
      asio::post(work, [] { malloc_trim(0); });
#endif
    }
    watch_for_quiet();
  });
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
    quiet_check.cancel();
    signals.cancel(ignored);
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(mutex);
      for (auto& [ptr, weak] : sessions)
        if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->stop();
    // Each loop ends once its connections have.
    idle_guards.clear();
  });
}

void RestServer::Core::run(asio::io_context& context) {
  try {
    context.run();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = e.what();
    }
    stop_all();
  }
}

void RestServer::Core::stop_all() {
  for (auto& loop : loops) loop->stop();
  work.stop();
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

  // The threads wait on these guards until the listener exists, and then
  // until a stop.
  for (auto& loop : c.loops) c.idle_guards.push_back(asio::make_work_guard(*loop));
  c.idle_guards.push_back(asio::make_work_guard(c.work));
  try {
    for (auto& loop : c.loops) c.threads.emplace_back([&c, &loop] { c.run(*loop); });
    for (unsigned i = 0; i < c.thread_count; ++i) c.threads.emplace_back([&c] { c.run(c.work); });
  } catch (const std::system_error& e) {
    c.idle_guards.clear();
    c.stop_all();
    c.join();
    return make_error(fmt::format("failed to start the asynchronous runtime: {}", e.what()));
  }

  const tcp::endpoint endpoint(*address, port);
  auto fail = [&](const beast::error_code& e) {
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
  asio::post(c.strand, [&c] {
    c.accept();
    c.watch_for_quiet();
  });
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

std::size_t RestServer::held_answer_bytes() const { return core_->answers.held_bytes(); }

std::optional<std::string> socket_address_text(std::string_view host, std::uint16_t port) {
  auto address = listen_address(host);
  if (!address) return std::nullopt;
  if (address->is_v6()) return fmt::format("[{}]:{}", address->to_string(), port);
  return fmt::format("{}:{}", address->to_string(), port);
}

}  // namespace vantor
