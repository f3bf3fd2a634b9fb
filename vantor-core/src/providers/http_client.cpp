/*
 * Runs HTTP requests through a libcurl that is loaded at run time. Both public calls end in
 * perform, which sets up one easy handle, blocks until the transfer ends and turns the outcome
 * into an HttpResult. While it runs, libcurl calls back for header lines, body pieces and
 * progress, and these callbacks share one Transfer that records the headers, the time of the last
 * data and why a transfer was stopped. http_fetch gathers the pieces into a bounded string, while
 * http_stream passes them to the caller.
 */
#include "providers/http_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// libcurl and its TLS, LDAP and Kerberos dependencies take several
// milliseconds to load, so the library is opened on the first request instead
// of at start-up: commands that never touch the network start faster.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  // Empty only when every function was found; otherwise the pointers may be null and must not be
  // called.
  std::string load_error;
};

// Looks a function up by name and casts it to the type of its field, so that field must match
// libcurl's signature. Only the first missing name is kept as the error.
template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn, std::string& error) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (!fn && error.empty()) error = std::string("libcurl lacks ") + name;
  return fn != nullptr;
}

const CurlApi& curl_api() {
  // The static initializer runs once even when several threads make their first request together.
  // A failed load is remembered too, so later requests report the same error without trying again.
  static CurlApi api = [] {
    CurlApi a{};
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a request; RTLD_LOCAL
    // keeps libcurl's symbols out of the lookup of libraries loaded later.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      a.load_error = std::string("could not load libcurl: ") + (why ? why : "unknown error");
      return a;
    }
    bind(lib, "curl_global_init", a.global_init, a.load_error);
    bind(lib, "curl_easy_init", a.easy_init, a.load_error);
    bind(lib, "curl_easy_setopt", a.easy_setopt, a.load_error);
    bind(lib, "curl_easy_perform", a.easy_perform, a.load_error);
    bind(lib, "curl_easy_getinfo", a.easy_getinfo, a.load_error);
    bind(lib, "curl_easy_cleanup", a.easy_cleanup, a.load_error);
    bind(lib, "curl_easy_strerror", a.easy_strerror, a.load_error);
    bind(lib, "curl_slist_append", a.slist_append, a.load_error);
    bind(lib, "curl_slist_free_all", a.slist_free_all, a.load_error);
    // Must come before any easy_init, and the single run of this initializer keeps it to one call.
    if (a.load_error.empty()) a.global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return api;
}

using Clock = std::chrono::steady_clock;

// State of one request, living on the stack of perform. The request and callbacks are borrowed and
// must outlast the transfer.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  // Starts at construction, so time spent connecting counts towards the stall limit.
  Clock::time_point last_data = Clock::now();
  bool stalled = false;
  const HeadersCallback* on_headers = nullptr;
  const BodyCallback* on_body = nullptr;
  std::map<std::string, std::string> headers;
  bool headers_done = false;
  bool aborted_by_callback = false;
  std::string abort_reason;
};

// Final headers are known once the body starts or the transfer ends; redirect
// responses before them are skipped by resetting on every status line.
bool deliver_headers(Transfer& t) {
  if (t.headers_done) return true;
  // Set before the callback runs, so the caller hears about the headers at most once.
  t.headers_done = true;
  long status = 0;
  curl_api().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (t.on_headers && !(*t.on_headers)(status, t.headers)) {
    t.aborted_by_callback = true;
    return false;
  }
  return true;
}

// Called for each header line, which is not null-terminated. Returning anything but the full byte
// count makes libcurl abort the transfer.
size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_data = Clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    return size * count;
  }
  if (trim(line).empty()) {
    // End of a header block: deliver it unless it is a redirect or an error status.
    long status = 0;
    curl_api().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    // A 3xx status counts as a redirect only with a location header, so a 304 without one is
    // delivered here. Interim 1xx blocks are passed over, and error statuses wait until a body
    // arrives or the transfer ends.
    bool redirect = status >= 300 && status < 400 && t.headers.count("location");
    if (status >= 200 && status < 400 && !redirect && !deliver_headers(t)) return 0;
    return size * count;
  }
  // Splits at the first colon, so values may contain more of them. Lines without one are ignored,
  // and a repeated name keeps its last value.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name = ascii_lower(trim(line.substr(0, colon)));
  t.headers[name] = std::string(trim(line.substr(colon + 1)));
  return size * count;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_data = Clock::now();
  // Guarantees that the caller sees the headers before the first piece of the body, and can refuse
  // the body on their account.
  if (!deliver_headers(t)) return 0;
  if (t.on_body && !(*t.on_body)(std::string_view(data, size * count))) {
    t.aborted_by_callback = true;
    return 0;
  }
  return size * count;
}

// libcurl calls this about once a second even when nothing arrives.
int progress_cb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const HttpRequest& request = *t.request;
  // Any header line or body piece restarts this wait. The steady clock keeps changes to the system
  // time from causing a false stall.
  if (request.stall_timeout.count() > 0 && Clock::now() - t.last_data >= request.stall_timeout) {
    t.stalled = true;
    return 1;
  }
  // Non-zero tells libcurl to abort; without keep_going the transfer simply goes on.
  return !request.keep_going || request.keep_going() ? 0 : 1;
}

// 30000 ms reads "30 s", while 1500 ms stays "1500 ms" so that no fraction is lost.
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

HttpResult perform(const HttpRequest& request, const HeadersCallback* on_headers,
                   const BodyCallback* on_body) {
  HttpResult result;
  const CurlApi& api = curl_api();
  if (!api.load_error.empty()) {
    result.error = api.load_error;
    return result;
  }
  CURL* curl = api.easy_init();
  if (!curl) {
    result.error = "could not initialise the HTTP client";
    return result;
  }
  Transfer t;
  t.curl = curl;
  t.request = &request;
  t.on_headers = on_headers;
  t.on_body = on_body;
  // libcurl writes here during the transfer, so the buffer must live until perform is done. The
  // leading zero shows later whether any message was written.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;

  api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters in a program with several
  // threads.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // By default an error status ends the transfer without its body; with read_error_body the
  // transfer succeeds and the status is judged further down.
  api.easy_setopt(curl, CURLOPT_FAILONERROR, request.read_error_body ? 0L : 1L);
  // Limits the whole request, data flowing or not. With the default 15 s it strikes before the 30
  // s stall limit, which matters only for requests given more time.
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
  api.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (request.keep_going || request.stall_timeout.count() > 0) {
    api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_cb);
    api.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // libcurl leaves progress callbacks off by default, so without this neither the stall limit
    // nor keep_going would take effect.
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.receive_buffer > 0)
    api.easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer));
  if (request.json_body) {
    headers = api.slist_append(headers, "Content-Type: application/json");
    // libcurl keeps the pointer without copying, so json_body must stay unchanged until the
    // transfer ends. The explicit size on the next line lets the body contain zero bytes.
    api.easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body->c_str());
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.json_body->size()));
  }
  // libcurl keeps an Authorization line from going to another host on a redirect.
  for (const auto& line : request.headers) headers = api.slist_append(headers, line.c_str());
  if (headers) api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Replaces only the verb in the request; a JSON body set above is still sent.
  if (request.method != "GET" && request.method != "POST")
    api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  CURLcode rc = api.easy_perform(curl);
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  // Catches a finished transfer whose headers were held back and that had no body, such as an
  // empty error answer being read. The callback can still refuse here, which is why ok tests the
  // abort flag besides rc.
  if (rc == CURLE_OK) deliver_headers(t);
  result.headers = t.headers;
  result.ok = rc == CURLE_OK && !t.aborted_by_callback;
  result.stalled = t.stalled;
  if (!result.ok) {
    // Our own reasons come first, since libcurl would only report that a callback stopped the
    // transfer.
    if (t.stalled)
      result.error = "nothing received for " + duration_text(request.stall_timeout);
    else if (t.aborted_by_callback)
      result.error = "transfer aborted";
    else if (error_buffer[0])
      result.error = error_buffer;
    else
      result.error = api.easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) result.error = "operation timed out: " + result.error;
  } else if (result.status >= 400) {
    // Reached when read_error_body let the transfer complete: a 404 fails here although libcurl
    // reported success, and its body is kept.
    result.ok = false;
    result.error = "The requested URL returned error: " + std::to_string(result.status);
  }
  // The list had to stay alive through the transfer; freeing a null list does nothing.
  api.slist_free_all(headers);
  api.easy_cleanup(curl);
  return result;
}

}  // namespace

HttpResult http_fetch(const HttpRequest& request, std::size_t max_body) {
  std::string body;
  bool too_large = false;
  BodyCallback collect = [&](std::string_view chunk) {
    // Checked before appending, so the body never exceeds max_body and one of exactly that size is
    // accepted.
    if (body.size() + chunk.size() > max_body) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  HttpResult result = perform(request, nullptr, &collect);
  if (too_large) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // Replaces the general abort message. A limit of 64 << 20 reads "64 MiB", one of 1000 reads
    // "1000 bytes".
    result.error = max_body % kMiB == 0
                       ? fmt::format("the answer is larger than {} MiB", max_body / kMiB)
                       : fmt::format("the answer is larger than {} bytes", max_body);
  }
  // Set on failure as well, so an error answer or the part received before an abort reaches the
  // caller.
  result.body = std::move(body);
  return result;
}

HttpResult http_stream(const HttpRequest& request, const HeadersCallback& on_headers,
                       const BodyCallback& on_body) {
  return perform(request, &on_headers, &on_body);
}

std::string hub_base_url(Host& host) {
  std::string base = "https://huggingface.co";
  // A value of only blanks counts as unset and leaves the default in place.
  if (auto v = host.get_env("HF_ENDPOINT")) {
    std::string_view t = trim(*v);
    if (!t.empty()) base = std::string(t);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace vantor
