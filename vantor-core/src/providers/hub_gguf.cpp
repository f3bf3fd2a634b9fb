/*
 * Searches the model hub for GGUF files, picks one, downloads it into a local cache folder and
 * works out which catalog models that folder already holds. download_gguf_for turns a query into a
 * repository and a file; start_gguf_download then checks the names and the folder on the caller's
 * thread and starts a detached worker. The worker streams the body into a ".part" file and renames
 * it once complete, so the final name never holds a half-written body. Worker and caller
 * communicate through the transfer channel, which carries progress and then one final done or
 * error event.
 */
#include "providers/hub_gguf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "models/catalog_checks.hpp"
#include "models/quantization.hpp"
#include "providers/http_client.hpp"
#include "util/private_dir.hpp"
#include "util/system.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The quantization texts a GGUF file name is searched for, best first: each
// name the hub download picks, as spelled and in lower case.
const std::vector<std::string>& quant_preference() {
  // Built once, on the first call, even when several threads arrive together; the returned
  // reference stays valid until the program exits.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const QuantName& q : quant_names()) {
      if (!q.hub_pick) continue;
      // best_gguf_file compares with letter case, so both spellings are needed: Q4_K_M also gives
      // q4_k_m, while a mixed "Q4_k_m" in a file name matches neither.
      out.emplace_back(q.name);
      out.push_back(ascii_lower(q.name));
    }
    return out;
  }();
  return texts;
}

// Endings that separate a model's name from its quantization in a GGUF file
// stem: "-" before every GGUF and float name, and "." before the analyzed
// GGUF levels, the older naming ("model.Q4_K_M.gguf") only those came in.
const std::vector<std::string>& stem_suffixes() {
  static const std::vector<std::string> suffixes = [] {
    // Two lists keep every "-" ending ahead of every "." ending. gguf_cache_file_names stops at
    // the first ending it finds, so this order decides where a stem is cut.
    std::vector<std::string> dash, dot;
    for (const QuantName& q : quant_names()) {
      bool gguf = q.kind == QuantKind::Gguf && q.hub_pick;
      if (gguf || q.kind == QuantKind::Float) dash.push_back("-" + ascii_lower(q.name));
      if (gguf && q.analyzed) dot.push_back("." + ascii_lower(q.name));
    }
    dash.insert(dash.end(), dot.begin(), dot.end());
    return dash;
  }();
  return suffixes;
}

// "Qwen/Qwen2.5-7B-Instruct" gives "Qwen2.5-7B-Instruct"; a name without a slash comes back whole.
std::string last_segment(std::string_view name) {
  auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Call it straight after the failing system call, before another call can overwrite errno.
std::string errno_text() { return std::strerror(errno); }

void remove_all_occurrences(std::string& s, std::string_view what) {
  // The search starts again from the front after each erase, so an occurrence formed by the erase
  // goes too: removing "-it" from "a-i-itt" leaves "a-it", then "a". `what` must not be empty, as
  // it would be found for ever.
  for (std::size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
}

// Output through an 8 KiB buffer; writes larger than the buffer go straight through.
class BufferedFile {
 public:
  // Takes over the descriptor: the destructor closes it unless close() has already done so.
  explicit BufferedFile(int fd) : fd_(fd) {}
  ~BufferedFile() {
    // Nothing is flushed here, so buffered bytes are dropped. A caller that wants the data kept
    // must call flush() and close() and check both.
    if (fd_ >= 0) ::close(fd_);
  }
  bool write(std::string_view data) {
    // Older bytes go out first to keep the order. With 8000 bytes held and 500 arriving, 8500
    // exceeds 8192, so the 8000 are written and the 500 are then buffered.
    if (len_ + data.size() > sizeof buf_ && !flush()) return false;
    // The buffer is empty here: data this long either forced the flush above or met a buffer that
    // held nothing. Writing directly therefore cannot overtake earlier bytes.
    if (data.size() >= sizeof buf_) return write_all(data);
    std::memcpy(buf_ + len_, data.data(), data.size());
    len_ += data.size();
    return true;
  }
  bool flush() {
    if (!write_all(std::string_view(buf_, len_))) return false;
    len_ = 0;
    return true;
  }
  bool close() {
    // The descriptor is forgotten before it is closed, so the destructor cannot close the same
    // number again after another thread has been given it.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  // The qualified name is needed because this member hides the free function of the same name.
  bool write_all(std::string_view data) { return vantor::write_all(fd_, data); }
  int fd_;
  char buf_[8192];
  std::size_t len_ = 0;
};

// Returns 0 for "unknown": no header, a character that is not visible ASCII (a space included), or
// text that is no unsigned number. The lookup expects header names in lower case.
std::uint64_t content_length(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-length");
  if (it == headers.end()) return 0;
  for (char c : it->second)
    if (c < 0x21 || c > 0x7e) return 0;
  return parse_unsigned(it->second).value_or(0);
}

// The models folder when there is no home: shared with every user of /tmp.
constexpr const char* kSharedBase = "/tmp";
// Kept apart from the base because private_dirs takes the two as separate arguments.
constexpr const char* kSharedModelsDir = ".cache/vantor/models";

std::string shared_models_dir() { return std::string(kSharedBase) + "/" + kSharedModelsDir; }

// What lies at `path` without following a link: nothing, a plain file, or
// something a download must not write through or over (a link, a folder, a FIFO).
enum class PathKind { Missing, File, Other };
PathKind path_kind(const std::string& path) {
  struct stat st {};
  // Any lstat failure counts as Missing, not just an absent name, so the open or rename that
  // follows has to report the real cause.
  if (::lstat(path.c_str(), &st) != 0) return PathKind::Missing;
  return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
}

std::string not_plain_file(const std::string& path) {
  return path + " is a link or not a plain file; nothing is written through or over it";
}

// The temporary file, created anew: never opened through a link planted at
// its name, nor through a hard link to another file. A plain file already
// there is the leftover of an interrupted download and is replaced.
int create_part_file(const std::string& tmp, std::string& error) {
  // The first pass may find a leftover and remove it, and the second creates the file. Stopping at
  // two keeps the loop finite if something keeps recreating the name.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL with O_CREAT makes the open fail with EEXIST when anything has this name, even a
    // dangling link, so no existing content is ever opened.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
    if (path_kind(tmp) != PathKind::File) {
      error = not_plain_file(tmp);
      return -1;
    }
    // unlink takes away this name alone; if it was a hard link, the file keeps its content under
    // its other name.
    if (::unlink(tmp.c_str()) != 0) break;
  }
  error = errno_text();
  return -1;
}

// Runs on a detached thread that outlives the caller's frame, hence the arguments by value. Every
// path out of it sends one TransferError or TransferDone as its last event.
void gguf_download_worker(TransferSender tx, std::string url, std::string name, std::string dest,
                          std::string tmp, std::chrono::milliseconds stall) {
  tx.send(TransferProgress{"Connecting to " + url + "...", 0.0});
  // Stays empty until the headers have arrived and the file is created; the code after the
  // transfer uses this to tell whether there is a partial file to remove.
  std::optional<BufferedFile> file;
  std::string create_error, write_error;
  std::uint64_t total = 0, done = 0;
  Clock::time_point last_report;

  HttpRequest req;
  req.url = url;
  // The limit for the whole transfer; a server that falls silent is caught much earlier by the
  // stall timeout.
  req.timeout = std::chrono::hours(2);
  req.stall_timeout = stall;
  req.receive_buffer = 131072;
  // A cancelled download stops and removes its partial file (below).
  req.keep_going = [&tx] { return !tx.cancelled(); };
  HttpResult res = http_stream(
      req,
      [&](long, const std::map<std::string, std::string>& headers) {
        total = content_length(headers);
        tx.send(TransferProgress{fmt::format("Downloading {} ({:.1f} GB)...", name,
                                             static_cast<double>(total) / kBytesPerGiB),
                                 0.0});
        // Created only when the headers are in, so a request that fails before then leaves nothing
        // on disk.
        int fd = create_part_file(tmp, create_error);
        if (fd < 0) return false;
        file.emplace(fd);
        last_report = Clock::now();
        return true;
      },
      [&](std::string_view chunk) {
        // `file` is dereferenced unchecked: this callback relies on the headers callback having
        // run first and returned true.
        if (!file->write(chunk)) {
          write_error = errno_text();
          return false;
        }
        done += chunk.size();
        if (Clock::now() - last_report >= std::chrono::milliseconds(200)) {
          // An unknown length reports 0 percent instead of dividing by zero. With 1610612736 of
          // 3221225472 bytes done, the event reads "Downloading 1.5/3.0 GB" at 50 percent.
          double pct =
              total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total) * 100.0;
          tx.send(TransferProgress{fmt::format("Downloading {:.1f}/{:.1f} GB", done / kBytesPerGiB,
                                               static_cast<double>(total) / kBytesPerGiB),
                                   pct});
          last_report = Clock::now();
        }
        return true;
      });

  // No unlink on this path: whatever occupies the temporary name was not made by this worker and
  // stays.
  if (!create_error.empty()) {
    tx.send(TransferError{"Failed to create file: " + create_error});
    return;
  }
  if (!file) {
    tx.send(TransferError{"Download failed: " + res.error});
    return;
  }
  // Closes the file, removes it and only then reports, so a receiver that sees the error finds the
  // partial file already gone. The message is built before the call, so the clean-up cannot change
  // the errno text in it.
  auto fail = [&](std::string message) {
    file.reset();
    ::unlink(tmp.c_str());
    tx.send(TransferError{std::move(message)});
  };
  // Looked at before res, because a write failure also ends the transfer early and the disk's own
  // message is the more useful one.
  if (!write_error.empty()) return fail("Write error: " + write_error);
  if (!res.ok) return fail("Download error: " + res.error);
  // Up to 8192 bytes may still be in the buffer, and close can report a write error that the
  // system held back, so both must succeed before the rename.
  if (!file->flush()) return fail("Flush error: " + errno_text());
  if (!file->close()) return fail("Flush error: " + errno_text());
  file.reset();
  // Checked again because start_gguf_download looked before the transfer, which may have lasted
  // hours; rename would replace a link put there since.
  if (path_kind(dest) == PathKind::Other)
    return fail("Failed to finalize download: " + not_plain_file(dest));
  std::error_code ec;
  // Both names are in one folder, so the rename swaps the file in one step and an earlier copy
  // stays whole until then. The error_code form matters: an exception leaving this thread would
  // end the process.
  fs::rename(tmp, dest, ec);
  if (ec) return fail("Failed to finalize download: " + ec.message());
  tx.send(TransferProgress{"Download complete!", 100.0});
  tx.send(TransferDone{});
}

}  // namespace

std::string gguf_cache_dir(Host& host) {
  // A variable that is set but empty is returned as it is, while one that is not valid UTF-8 is
  // passed over as if unset.
  if (auto dir = host.get_env("VANTOR_MODELS_DIR"); dir && is_valid_utf8(*dir)) return *dir;
  if (auto home = host.get_env("HOME"); home && is_valid_utf8(*home))
    return (fs::path(*home) / ".cache" / "vantor" / "models").string();
  return shared_models_dir();
}

Result<void> prepare_gguf_cache_dir(const std::string& dir) {
  // The outcome goes back to the caller, unlike that of an ordinary folder below, so a refused
  // shared folder stops the download before it starts.
  if (dir == shared_models_dir()) return private_dirs(kSharedBase, kSharedModelsDir, true);
  // A failure here is not reported: creating the file inside will fail instead.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return {};
}

std::optional<std::vector<HubModel>> parse_hub_search(std::string_view body) {
  // With exceptions switched off, bad JSON comes back as a discarded value instead of a throw.
  auto j = nlohmann::json::parse(body, nullptr, false);
  // Nothing and an empty list differ for the callers: the first becomes an error, the second means
  // no matches.
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<HubModel> hits;
  for (const auto& e : j) {
    if (!e.is_object()) continue;
    auto id = e.find("id");
    if (id == e.end() || !id->is_string()) continue;
    // Ids are printed and put into request paths as they are.
    if (has_control_chars(id->get_ref<const std::string&>())) continue;
    auto tag = e.find("pipeline_tag");
    hits.push_back({id->get<std::string>(),
                    tag != e.end() && tag->is_string() ? tag->get<std::string>() : "model"});
  }
  return hits;
}

std::optional<std::vector<HubFile>> parse_hub_tree(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<HubFile> files;
  for (const auto& e : j) {
    if (!e.is_object()) continue;
    auto path = e.find("path");
    if (path == e.end() || !path->is_string()) continue;
    std::string p = path->get<std::string>();
    // This also drops files in subfolders, since "sub/model-Q8_0.gguf" contains a separator.
    if (!validate_gguf_filename(p)) continue;
    auto size = e.find("size");
    // A missing, negative or fractional size becomes 0, which best_gguf_file never picks by
    // itself.
    std::uint64_t bytes =
        size != e.end() && size->is_number_unsigned() ? size->get<std::uint64_t>() : 0;
    files.push_back({std::move(p), bytes});
  }
  return files;
}

namespace {

// Why a request to the hub gave no answer to use; `what` names what was asked.
std::string hub_failure(Host& host, std::string_view what, const HttpResult& r) {
  // From 400 up the hub did answer, so its status is told; otherwise the transport's error text
  // explains the failure.
  if (r.status >= 400)
    return fmt::format("the model hub at {} answered HTTP {} to {}", hub_base_url(host), r.status,
                       what);
  return fmt::format("cannot read {} from the model hub at {}: {}", what, hub_base_url(host),
                     r.error);
}

std::string not_json(Host& host, std::string_view what) {
  return fmt::format("the model hub at {} answered {} with something other than its JSON listing",
                     hub_base_url(host), what);
}

}  // namespace

Result<std::vector<HubModel>> search_hub_gguf(Host& host, std::string_view query) {
  HttpRequest req;
  req.url = hub_base_url(host) + "/api/models?library=gguf&search=" + percent_encode(query) +
            "&sort=trending&limit=20";
  req.timeout = std::chrono::seconds(15);
  HttpResult res = http_fetch(req);
  const std::string what = fmt::format("the search for '{}'", query);
  if (!res.ok) return make_error(hub_failure(host, what, res), ErrorKind::Failed);
  auto hits = parse_hub_search(res.body);
  if (!hits) return make_error(not_json(host, what), ErrorKind::Failed);
  // Keeps the promised limit even if the hub ignores the one in the request.
  if (hits->size() > 20) hits->resize(20);
  return std::move(*hits);
}

Result<std::vector<HubFile>> list_repo_gguf_files(Host& host, std::string_view repo) {
  // The id goes into the URL unencoded, so it must be checked before the URL is built.
  if (auto valid = validate_repo_id(repo); !valid) return valid.error();
  HttpRequest req;
  req.url = hub_base_url(host) + "/api/models/" + std::string(repo) + "/tree/main";
  req.timeout = std::chrono::seconds(15);
  HttpResult res = http_fetch(req);
  // No such repository: it holds no GGUF files, which the callers say in their words.
  if (res.status == 404) return std::vector<HubFile>{};
  const std::string what = fmt::format("the file list of '{}'", repo);
  if (!res.ok) return make_error(hub_failure(host, what, res), ErrorKind::Failed);
  auto files = parse_hub_tree(res.body);
  if (!files) return make_error(not_json(host, what), ErrorKind::Failed);
  return std::move(*files);
}

Result<void> validate_gguf_filename(std::string_view name) {
  // The order of the checks matters: the later messages quote the name, so control characters have
  // to be ruled out before them.
  if (name.empty()) return make_error("GGUF filename must not be empty", ErrorKind::Invalid);
  // A NUL would cut the name short in every C string (x\0.gguf would be written as x), and
  // other controls would act on the terminal when the name is shown: the name is not repeated.
  if (has_control_chars(name))
    return make_error("Security: control characters not allowed in GGUF filename",
                      ErrorKind::Invalid);
  if (contains(name, "/") || contains(name, "\\"))
    return make_error(
        fmt::format("Security: path separators not allowed in GGUF filename: {}", name),
        ErrorKind::Invalid);
  if (!name.ends_with(".gguf"))
    return make_error(fmt::format("GGUF filename must end in .gguf, got: {}", name),
                      ErrorKind::Invalid);
  // "." and ".." are not file names of their own (and cannot end in .gguf anyway).
  fs::path p{std::string(name)};
  if (p.filename() != p || name == "." || name == "..")
    return make_error(
        fmt::format("Security: GGUF filename must be a basename without path components: {}", name),
        ErrorKind::Invalid);
  return {};
}

std::optional<HubFile> best_gguf_file(const std::vector<HubFile>& files, double budget_gb) {
  double bytes = budget_gb * kBytesPerGiB;
  std::uint64_t budget = 0;
  // The constant is 2^64 as a double. Converting a value that large to 64 bits is undefined, hence
  // the clamp; a zero, negative or NaN budget stays at 0 and fits no file.
  if (bytes >= 18446744073709551615.0)
    budget = UINT64_MAX;
  else if (bytes > 0)
    budget = static_cast<std::uint64_t>(bytes);
  auto eligible = [&](const HubFile& f) {
    // "-of-" marks one part of a split model, which is no whole model alone. Size 0 means unknown,
    // so such a file cannot be shown to fit.
    return f.size >= 1 && f.size <= budget && !contains(f.path, "-of-");
  };
  // The quantization is the outer loop, so a better one wins over list position and size; list
  // order decides only between files that match the same text.
  for (const std::string& q : quant_preference())
    for (const auto& f : files)
      if (eligible(f) && contains(f.path, q)) return f;
  const HubFile* largest = nullptr;
  for (const auto& f : files)
    if (eligible(f) && (!largest || f.size >= largest->size)) largest = &f;
  if (largest) return *largest;
  return std::nullopt;
}

std::optional<HubFile> gguf_file_for_quant(const std::vector<HubFile>& files,
                                           std::string_view quant) {
  // Unlike best_gguf_file, this applies neither a size limit nor the split-file test.
  const std::string q = to_lower(quant);
  for (const auto& f : files)
    if (contains(to_lower(f.path), q)) return f;
  return std::nullopt;
}

std::optional<HubFile> smallest_gguf_file(const std::vector<HubFile>& files) {
  // min_element returns end() for an empty list, which must not be dereferenced.
  if (files.empty()) return std::nullopt;
  return *std::min_element(files.begin(), files.end(),
                           [](const HubFile& a, const HubFile& b) { return a.size < b.size; });
}

std::optional<std::string> known_gguf_repo(const std::vector<CatalogModel>& catalog,
                                           std::string_view name) {
  // Both sides lose their owner and letter case, so "qwen2.5-7b-instruct" finds
  // "Qwen/Qwen2.5-7B-Instruct". Entries without a repository are passed over.
  const std::string key = to_lower(last_segment(name));
  for (const CatalogModel& model : catalog)
    if (model.known_gguf_repo && to_lower(last_segment(model.name)) == key)
      return model.known_gguf_repo;
  return std::nullopt;
}

std::vector<std::string> gguf_repo_candidates(const CatalogModel& model) {
  if (model.known_gguf_repo) return {*model.known_gguf_repo};
  std::string s = last_segment(model.name);
  return {"quantwright/" + s + "-GGUF", "ggml-org/" + s + "-GGUF", "ModelSmithy/" + s + "-GGUF"};
}

bool hub_repo_exists(Host& host, std::string_view repo) {
  if (!is_repo_id(repo)) return false;
  HttpRequest req;
  req.url = hub_base_url(host) + "/api/models/" + std::string(repo);
  // Short because find_gguf_repo asks one candidate after another: three of them can take about
  // 3.6 seconds. A timeout counts as "does not exist".
  req.timeout = std::chrono::milliseconds(1200);
  return http_fetch(req).ok;
}

std::optional<std::string> find_gguf_repo(Host& host, const CatalogModel& model) {
  // A known repository is the only candidate, so one existence check covers both steps.
  for (const auto& repo : gguf_repo_candidates(model))
    if (hub_repo_exists(host, repo)) return repo;
  return std::nullopt;
}

std::vector<std::string> list_downloaded_gguf(Host& host, const std::string& dir) {
  std::vector<std::string> paths;
  // Files in a shared folder that another user owns are not ours to run.
  if (dir == shared_models_dir() && !private_dirs(kSharedBase, kSharedModelsDir, false))
    return paths;
  // A folder that cannot be listed counts as empty. An unfinished "m.gguf.part" has the extension
  // ".part" and is left out.
  for (const std::string& name : host.list_dir(dir).value_or(std::vector<std::string>{}))
    if (fs::path(name).extension() == ".gguf") paths.push_back((fs::path(dir) / name).string());
  return paths;
}

DownloadedNames downloaded_gguf_names(Host& host, const std::string& dir) {
  DownloadedNames out;
  for (const auto& path : list_downloaded_gguf(host, dir)) {
    auto names = gguf_cache_file_names(fs::path(path).filename().string());
    if (names.empty()) continue;
    for (auto& name : names) out.names.insert(std::move(name));
    // Counts files, not names: one file can add both its stem and the shorter base name.
    ++out.count;
  }
  return out;
}

std::vector<std::string> gguf_cache_file_names(std::string_view file_name) {
  const fs::path file{std::string(file_name)};
  if (file.extension() != ".gguf") return {};
  std::string stem = file.stem().string();
  if (!is_valid_utf8(stem)) return {};
  stem = to_lower(stem);
  std::vector<std::string> names;
  for (const std::string& suffix : stem_suffixes()) {
    // The last occurrence is used wherever it stands, and what follows is cut off too:
    // "m-q4_k_m-v2" gives the base "m".
    auto p = stem.rfind(suffix);
    if (p == std::string::npos) continue;
    // An empty base would match every model; such a file names no model.
    if (p > 0) names.push_back(stem.substr(0, p));
    break;
  }
  names.push_back(std::move(stem));
  return names;
}

bool is_downloaded_gguf(const CatalogModel& model, const NameSet& names) {
  if (names.empty()) return false;
  std::string k = to_lower(last_segment(model.name));
  if (names.count(k)) return true;
  std::string r = k;
  // Lets a file that leaves out the tuning word still match: "Qwen2.5-7B-Instruct" becomes
  // "qwen2.5-7b", which is found in "qwen2.5-7b-q4_k_m".
  for (std::string_view s : {"-instruct", "-chat", "-hf", "-it"}) remove_all_occurrences(r, s);
  for (const auto& name : names)
    if (contains(name, k) || contains(name, r) || contains(k, name)) return true;
  return false;
}

Result<TransferHandle> start_gguf_download(Host& host, const std::string& cache_dir,
                                           const std::string& repo, const std::string& file,
                                           std::chrono::milliseconds stall) {
  // Names are checked before the folder is prepared, so a refused request creates nothing on disk
  // and starts no thread.
  if (auto valid = validate_gguf_filename(file); !valid) return valid.error();
  if (auto valid = validate_repo_id(repo); !valid) return valid.error();
  if (auto dir = prepare_gguf_cache_dir(cache_dir); !dir) return dir.error();
  std::string dest = (fs::path(cache_dir) / file).string();
  std::string tmp = dest + ".part";
  if (path_kind(dest) == PathKind::Other) return make_error(not_plain_file(dest));
  std::string url = hub_base_url(host) + "/" + repo + "/resolve/main/" + file;
  auto [tx, rx] = make_transfer_channel();
  // Nobody joins the thread; the receiver in the returned handle is how its end is learned and how
  // it is cancelled.
  std::thread(gguf_download_worker, std::move(tx), url, file, dest, tmp, stall).detach();
  return TransferHandle{std::move(rx), repo + "/" + file};
}

Result<TransferHandle> download_gguf_for(Host& host, const std::string& cache_dir,
                                         const std::string& query) {
  auto parts = split(query, '/');
  // Exactly three parts are required. "acme/Evil-GGUF/../../x.gguf" has five, so it is taken as a
  // repository id below and refused there.
  if (parts.size() == 3 && query.ends_with(".gguf"))
    return start_gguf_download(host, cache_dir, std::string(parts[0]) + "/" + std::string(parts[1]),
                               std::string(parts[2]));
  std::string repo;
  if (contains(query, "/")) {
    repo = query;
  } else {
    auto hits = search_hub_gguf(host, query);
    if (!hits) return hits.error();
    if (hits->empty())
      return make_error("No GGUF models found on HuggingFace for '" + query + "'",
                        ErrorKind::NotFound);
    repo = hits->front().id;
  }
  // Covers ids typed by the user as well as those the hub sent back.
  if (auto valid = validate_repo_id(repo); !valid) return valid.error();
  auto files = list_repo_gguf_files(host, repo);
  if (!files) return files.error();
  if (files->empty())
    return make_error("No GGUF files found in repository '" + repo + "'", ErrorKind::NotFound);
  // The budget is so large that it seldom rules a file out; when nothing is eligible, the first
  // file is taken. value_or evaluates front() in any case, so the empty check above must come
  // first.
  HubFile chosen = best_gguf_file(*files, 999.0).value_or(files->front());
  return start_gguf_download(host, cache_dir, repo, chosen.path);
}

}  // namespace vantor
