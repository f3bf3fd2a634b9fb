/*
 * Turns a placement's usable nodes into a layer-by-layer split of one model, with the commands
 * that start it and a speed estimate. Data flows one way: node verdicts become candidates,
 * candidates become nodes with device ranges, and the estimate, the proportional comparison and
 * the command lines are derived from those finished nodes. Byte counts are unsigned 64-bit and
 * layer ranges are half-open throughout. The order of the nodes is a shared contract, because the
 * endpoint list and the tensor-split values are matched by position, so both must be built after
 * the final sort.
 */
#include "fleet/split_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/fit_vocabulary.hpp"
#include "analysis/speed_model.hpp"
#include "models/quantization.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

constexpr RuntimeOptions kServer{};  // llama-server's defaults, as the commands start it
constexpr CacheType kCache = CacheType::F16;

// Saturates at UINT64_MAX, so a sum that overflows still compares as too large instead of wrapping
// round to a small number that would seem to fit.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// NaN, infinity, zero and negative sizes become 0, and a candidate whose total is 0 is dropped by
// plan_split. The 1.8e19 bound lies just below 2^64 (about 1.845e19), which keeps the cast in
// range; converting a larger double would be undefined.
std::uint64_t gib_bytes(double gb) {
  if (!std::isfinite(gb) || gb <= 0) return 0;
  const double bytes = gb * kBytesPerGiB;
  return bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

// Takes a half-open range and prints an inclusive one: 0 and 12 give "0-11", 0 and 1 give "0". The
// range must not be empty, since 0 and 0 would wrap `end - 1`.
std::string range_text(std::uint32_t first, std::uint32_t end) {
  return end - first == 1 ? std::to_string(first) : fmt::format("{}-{}", first, end - 1);
}

// A host name or IPv4 address that can stand in a --rpc list and a shell
// word alike: letters, digits, dots and hyphens, a letter or digit first.
bool plain_host(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // hold. Requiring a letter or digit first also keeps a host from being read as an option.
  if (!std::isalnum(static_cast<unsigned char>(h.front()))) return false;
  return std::all_of(h.begin(), h.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

bool ipv4_literal(std::string_view h) {
  int parts = 0;
  for (std::string_view p : split(h, '.')) {
    auto n = parse_unsigned(p, 255);
    if (!n || p.empty() || p.size() > 3 || p.front() == '+') return false;
    ++parts;
  }
  return parts == 4;
}

// The host of "http://10.0.0.5:8787/..."; empty when there is none plain.
std::string url_host(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  url = url.substr(0, url.find(':'));
  return plain_host(url) ? std::string(url) : std::string();
}

struct Endpoint {
  std::string host;
  std::uint16_t port = kRpcServerPort;
};

// Splits at the last colon. With several colons the host part still contains one, so plain_host
// rejects it. Port 0 is refused as well, since it names no port a client could connect to.
std::optional<Endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_unsigned(text.substr(colon + 1), 65535);
  if (!port || *port == 0 || !plain_host(text.substr(0, colon))) return std::nullopt;
  return Endpoint{std::string(text.substr(0, colon)), static_cast<std::uint16_t>(*port)};
}

// A node that can take part, before any layer is placed.
struct Candidate {
  // Points into the placement given to plan_split, so a candidate must not outlive that placement.
  const NodeVerdict* verdict = nullptr;
  Endpoint endpoint;
  std::string pool;
  std::vector<std::uint64_t> devices;  // capacity of each, in the server's order
  std::uint64_t reported = 0;          // each device's free memory as its server reports it
  bool processor = false;              // its device is the memory llama-server uses too
  std::uint64_t total() const {
    return std::accumulate(devices.begin(), devices.end(), std::uint64_t{0}, add);
  }
};

// The devices an rpc-server on the node exposes: each card of its primary
// GPU group, else the one pool the processor (or a unified GPU) works from.
Candidate candidate_of(const NodeVerdict& v) {
  Candidate c;
  c.verdict = &v;
  // All of these must hold for the cards to count as separate devices. A unified GPU is left to
  // the other branch, where it shares a single pool with the processor.
  const bool cards = v.gpu_count > 0 && !v.unified && v.gpu_vram_gb && *v.gpu_vram_gb > 0 &&
                     v.run_mode != RunMode::CpuOnly;
  if (cards) {
    c.pool = "GPU memory";
    // Every card gets the same capacity: two cards of 16 GB become two entries of 16 GB, not one
    // of 32.
    c.devices.assign(v.gpu_count, gib_bytes(*v.gpu_vram_gb));
  } else {
    c.pool = v.unified ? "unified memory" : "system memory";
    c.processor = !v.unified;
    c.devices.assign(1, gib_bytes(v.memory_available_gb));
  }
  // llama.cpp's processor device reports the machine's whole memory as free.
  c.reported = c.processor && v.total_memory_gb ? gib_bytes(*v.total_memory_gb) : c.devices.front();
  return c;
}

// Holds the model by reference, so the model must live as long as this does. The cache vector is
// computed once and then indexed by layer for every trial range.
struct Figures {
  const SplitModel& model;
  std::uint64_t context;
  std::vector<std::uint64_t> cache;  // per layer
  std::uint32_t layers() const { return model.shape.layers; }
};

// Builds a new device for the half-open range in `part`. It leaves reported_bytes at 0, so callers
// that overwrite an existing device have to save that value and put it back.
SplitDevice device_for(const Figures& f, SplitPart part, bool pipelined, std::uint64_t capacity) {
  SplitDevice d;
  d.part = part;
  d.capacity_bytes = capacity;
  d.weights_bytes = split_weights_bytes(f.model.shape, part);
  for (std::uint32_t l = part.first_layer; l < part.end_layer; ++l)
    d.cache_bytes = add(d.cache_bytes, f.cache[l]);
  d.compute_bytes = split_compute_bytes(f.model.shape, f.context, part, pipelined, kServer);
  return d;
}

// What llama-server itself needs on the head, apart from any device's part. The host compute share
// depends on `pipelined`, so plan_split works it out again when one device turns out to be enough.
std::uint64_t head_bytes(const Figures& f, bool pipelined) {
  const ModelShape& s = f.model.shape;
  return add(add(s.input_weights_bytes, logits_buffer_bytes(s, kServer)),
             split_host_compute_bytes(s, f.context, pipelined, kServer));
}

// Bytes a device off the head exchanges with it per generated token: the
// activations in, the activations (or the logits) out, and its masks.
std::uint64_t token_transfer_bytes(const Figures& f, const SplitPart& part) {
  const ModelShape& s = f.model.shape;
  std::uint64_t bytes = add(s.embedding_length * 4, part.output ? s.vocab_size * 4 : 0);
  if (!part.output) bytes = add(bytes, s.embedding_length * 4);
  const std::uint64_t cells = kv_cache_figures(s, kCache, f.context, kServer).cells;
  return add(bytes, cells * 2);
}

// The stage and link times of every node, and the estimate they add up to.
SplitEstimate time_nodes(const Figures& f, std::vector<SplitNode>& nodes, const LinkFigures& link) {
  SplitEstimate e;
  for (SplitNode& n : nodes) {
    n.stage_ms = 0;
    n.link_ms = 0;
    for (const SplitDevice& d : n.devices) {
      // A device with neither layers nor the output is never visited by a token, so it costs no
      // read and no round trip. One holding the output alone still counts.
      if (d.layers() == 0 && !d.part.output) continue;
      // Bandwidth is in decimal gigabytes: 40e9 bytes at 1000 GB/s take 40 ms. A
      // mixture-of-experts model scales this by the share of its weights that a token reads.
      if (n.bandwidth_gbps > 0)
        n.stage_ms += static_cast<double>(d.weights_bytes) * f.model.active_fraction /
                      (n.bandwidth_gbps * 1e9) * 1000.0;
      if (n.head) continue;
      // Charged per device, not per node: two cards in one node off the head cost two round trips.
      // At 1 Gbit/s, 32768 bytes add about 0.26 ms to each.
      n.link_ms += link.rtt_ms;
      if (link.gbit_per_s > 0)
        n.link_ms += static_cast<double>(token_transfer_bytes(f, d.part)) * 8.0 /
                     (link.gbit_per_s * 1e9) * 1000.0;
      ++e.round_trips;
    }
    e.stage_ms += n.stage_ms;
    e.link_ms += n.link_ms;
  }
  const double ms = e.stage_ms + e.link_ms;
  e.tokens_per_second = ms > 0 ? 1000.0 / ms : 0.0;
  return e;
}

SplitNode node_of(const Candidate& c, bool head) {
  SplitNode n;
  n.node = c.verdict->node;
  n.host = c.endpoint.host;
  n.port = c.endpoint.port;
  n.pool = c.pool;
  n.bandwidth_gbps = c.verdict->bandwidth_gbps;
  // Threads are set just for a processor with a known, positive core count. Otherwise the field
  // stays empty and add_commands leaves out -t.
  if (c.processor && c.verdict->cpu_cores && *c.verdict->cpu_cores > 0)
    n.threads = c.verdict->cpu_cores;
  n.head = head;
  return n;
}

bool holds_something(const SplitNode& n) {
  return std::any_of(n.devices.begin(), n.devices.end(),
                     [](const SplitDevice& d) { return d.layers() > 0 || d.part.output; });
}

// llama.cpp's device for slot `il` of `slots` (the layers, then the output):
// the first whose cumulative share exceeds il / slots, in its float arithmetic.
std::size_t proportional_device(const std::vector<float>& cumulative, std::uint32_t il,
                                std::uint32_t slots) {
  const float at = static_cast<float>(il) / static_cast<float>(slots);
  // upper_bound finds a share strictly greater than `at`, so a slot exactly on a boundary goes to
  // the next device. Shares of 64 and 24 give cumulative 0.727 and 1: of 81 slots, 58/81 = 0.716
  // stays on the first device and 59/81 = 0.728 goes to the second, so the first holds 59 layers.
  // The min keeps the index in range should rounding leave the last share too low.
  auto it = std::upper_bound(cumulative.begin(), cumulative.end(), at);
  return std::min<std::size_t>(static_cast<std::size_t>(it - cumulative.begin()),
                               cumulative.size() - 1);
}

// The same servers with no --tensor-split: each device's share in
// proportion to its free memory.
void plan_proportional(const Figures& f, SplitPlan& plan, const LinkFigures& link) {
  std::vector<float> cumulative;
  float sum = 0;
  for (const SplitNode& n : plan.nodes)
    for (const SplitDevice& d : n.devices) {
      sum += static_cast<float>(d.reported_bytes);
      cumulative.push_back(sum);
    }
  if (cumulative.empty() || sum <= 0) return;
  for (float& c : cumulative) c /= sum;
  const std::uint32_t slots = f.layers() + 1;
  std::vector<SplitPart> parts(cumulative.size());
  std::vector<bool> used(cumulative.size(), false);
  // Slots rise and so do the cumulative shares, so each device receives one unbroken run of
  // layers. That is why tracking just a first and an end layer is enough.
  for (std::uint32_t il = 0; il < slots; ++il) {
    const std::size_t j = proportional_device(cumulative, il, slots);
    SplitPart& p = parts[j];
    if (il == f.layers()) {
      p.output = true;
      // A device that gets the output and no layer needs an empty range at the top, so layers() is
      // 0 while the output flag still marks it as used.
      if (!used[j]) p.first_layer = p.end_layer = il;
    } else {
      if (!used[j]) p.first_layer = il;
      p.end_layer = il + 1;
    }
    used[j] = true;
  }
  const bool pipelined = std::count(used.begin(), used.end(), true) > 1;
  std::size_t j = 0;
  for (const SplitNode& n : plan.nodes) {
    SplitNode copy = n;
    for (SplitDevice& d : copy.devices) {
      // device_for returns a device with no reported memory, so the value is carried across the
      // assignment.
      const std::uint64_t reported = d.reported_bytes;
      d = device_for(f, parts[j], pipelined, d.capacity_bytes);
      d.reported_bytes = reported;
      // `j` walks nodes and devices in the same order that filled `cumulative`; changing one loop
      // without the other would pair parts with the wrong devices.
      ++j;
      // Names the first device that would be overfilled and ignores later ones.
      if (plan.overflow.empty() && d.memory_bytes() > d.capacity_bytes)
        plan.overflow = fmt::format("{} would need {} of its {}", n.node,
                                    memory_text(d.memory_bytes()), memory_text(d.capacity_bytes));
    }
    plan.proportional.push_back(std::move(copy));
  }
  plan.proportional_estimate = time_nodes(f, plan.proportional, link);
}

// Builds the endpoint list, the split values and the rpc-server commands in one pass over
// plan.nodes, which keeps them in step. Words are stored unquoted in argv; quoting happens just in
// `line`.
void add_commands(SplitPlan& plan, const SplitModel& model) {
  std::string rpc, split;
  const SplitNode* head = nullptr;
  for (const SplitNode& n : plan.nodes) {
    if (n.head) head = &n;
    // A head without devices runs no rpc-server and must not appear in --rpc, but it has already
    // been remembered for llama-server.
    if (n.devices.empty()) continue;
    rpc += (rpc.empty() ? "" : ",") + n.endpoint();
    // rpc-server binds to an IPv4 address only: a node known by name listens
    // on all of its interfaces.
    SplitCommand server{n.node,
                        {"rpc-server", "-H", ipv4_literal(n.host) ? n.host : "0.0.0.0", "-p",
                         std::to_string(n.port)},
                        ""};
    if (n.threads) server.argv.insert(server.argv.end(), {"-t", std::to_string(*n.threads)});
    plan.commands.push_back(std::move(server));
    for (const SplitDevice& d : n.devices)
      split += (split.empty() ? "" : ",") + std::to_string(d.tensor_split());
  }
  if (!head) return;
  SplitCommand server{head->node, {"llama-server"}, ""};
  server.argv.insert(server.argv.end(), model.model_args.begin(), model.model_args.end());
  for (std::string arg :
       {std::string("--rpc"), rpc, std::string("--tensor-split"), split,
        std::string("--n-gpu-layers"), std::to_string(plan.layers + 1), std::string("--ctx-size"),
        std::to_string(plan.context), std::string("--fit"), std::string("off"),
        // Its own share is the token lookup: more threads would only
        // contend with an rpc-server on the same node.
        std::string("--threads"), std::string("1")})
    server.argv.push_back(std::move(arg));
  plan.commands.push_back(std::move(server));
  // Runs last, once every argv is complete.
  for (SplitCommand& c : plan.commands) {
    for (const std::string& a : c.argv) c.line += (c.line.empty() ? "" : " ") + shell_word(a);
  }
}

}  // namespace

std::string memory_text(std::uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (b >= kBytesPerGiB) return fmt::format("{:.2f} GB", b / kBytesPerGiB);
  return fmt::format("{:.1f} MB", b / kBytesPerMiB);
}

std::uint64_t SplitDevice::memory_bytes() const {
  return add(add(weights_bytes, cache_bytes), compute_bytes);
}

std::string SplitNode::endpoint() const { return fmt::format("{}:{}", host, port); }

// Returns UINT32_MAX when the node holds nothing, so a head without devices sorts to the end in
// plan_split. A node with just the output returns the layer count, which also puts it after the
// nodes with layers.
std::uint32_t SplitNode::first_layer() const {
  std::uint32_t first = UINT32_MAX;
  for (const SplitDevice& d : devices)
    if (d.layers() > 0 || d.part.output) first = std::min(first, d.part.first_layer);
  return first;
}

// Returns 0 when the node holds nothing, which is below first_layer() in that case; check that the
// node holds something before using the two as a range.
std::uint32_t SplitNode::end_layer() const {
  std::uint32_t end = 0;
  for (const SplitDevice& d : devices)
    if (d.layers() > 0 || d.part.output) end = std::max(end, d.part.end_layer);
  return end;
}

std::uint32_t SplitNode::layers() const {
  std::uint32_t n = 0;
  for (const SplitDevice& d : devices) n += d.layers();
  return n;
}

bool SplitNode::output() const {
  return std::any_of(devices.begin(), devices.end(),
                     [](const SplitDevice& d) { return d.part.output; });
}

std::uint64_t SplitNode::weights_bytes() const {
  std::uint64_t b = 0;
  for (const SplitDevice& d : devices) b = add(b, d.weights_bytes);
  return b;
}
std::uint64_t SplitNode::cache_bytes() const {
  std::uint64_t b = 0;
  for (const SplitDevice& d : devices) b = add(b, d.cache_bytes);
  return b;
}
std::uint64_t SplitNode::compute_bytes() const {
  std::uint64_t b = 0;
  for (const SplitDevice& d : devices) b = add(b, d.compute_bytes);
  return b;
}
std::uint64_t SplitNode::memory_bytes() const {
  std::uint64_t b = head_bytes;
  for (const SplitDevice& d : devices) b = add(b, d.memory_bytes());
  return b;
}
// The head's own bytes are added back, because plan_split takes them off a processor device's
// capacity. That keeps this comparable with memory_bytes(), which counts them too.
std::uint64_t SplitNode::capacity_bytes() const {
  std::uint64_t b = head ? head_bytes : 0;
  for (const SplitDevice& d : devices) b = add(b, d.capacity_bytes);
  return b;
}

std::optional<SplitModel> catalog_split_model(const CatalogModel& model, std::string_view quant) {
  auto shape = catalog_shape(model);
  if (!shape || shape->layers == 0) return std::nullopt;
  SplitModel m;
  m.quant = std::string(quant);
  const std::uint64_t weights = weights_bytes_at(*shape, quant);
  shape->weights_bytes = weights;
  shape->quantization = m.quant;
  const std::uint64_t per_layer = weights / shape->layers;
  shape->layer_weights_bytes.assign(shape->layers, per_layer);
  // Integer division loses a remainder, and the last layer takes it so that the layers sum exactly
  // to the total: 103 bytes over 4 layers give 25, 25, 25 and 28.
  shape->layer_weights_bytes.back() += weights - per_layer * shape->layers;
  m.shape = std::move(*shape);
  if (!model.gguf_sources.empty()) {
    m.model_args = {"--hf-repo", model.gguf_sources.front().repo + ":" + m.quant};
  } else {
    m.model_args = {"-m", "MODEL.gguf"};
    m.model_note =
        fmt::format("no GGUF repository is known for {}: name its {} file in place of MODEL.gguf",
                    model.name, m.quant);
  }
  // For a mixture-of-experts model a token reads just the active parameters: 3 of 12 billion gives
  // 0.25. The cap at 1 guards against entries whose active count exceeds the total, and the check
  // for a positive total prevents a division by zero.
  if (model.is_moe && model.active_parameters && model.parameters_raw && *model.parameters_raw > 0)
    m.active_fraction =
        std::min(1.0, static_cast<double>(*model.active_parameters) / *model.parameters_raw);
  return m;
}

SplitModel header_split_model(ModelShape shape, const CatalogModel& model, std::string source,
                              std::vector<std::string> model_args) {
  SplitModel m;
  m.quant = shape.quantization.value_or(model.quantization);
  m.from_header = true;
  m.source = std::move(source);
  m.model_args = std::move(model_args);
  if (model.is_moe && model.active_parameters && shape.parameters > 0)
    m.active_fraction =
        std::min(1.0, static_cast<double>(*model.active_parameters) / shape.parameters);
  // Moved last, since the quantization and the active fraction above are read from `shape`.
  m.shape = std::move(shape);
  return m;
}

// Gathers candidates, sorts them, picks the head, fills devices from the top layer down, then
// derives everything else. A failure returns early with `feasible` false and a `reason`; notes
// collected so far stay in the plan.
SplitPlan plan_split(const SplitModel& model, const Placement& placement,
                     const SplitOptions& options) {
  SplitPlan plan;
  plan.quant = model.quant;
  plan.context = options.context;
  plan.layers = model.shape.layers;
  plan.from_header = model.from_header;
  plan.source = model.source;
  plan.link = options.link;
  if (!model.model_note.empty()) plan.notes.push_back(model.model_note);
  Figures f{model, options.context,
            kv_cache_bytes_by_layer(model.shape, kCache, options.context, kServer)};

  std::vector<Candidate> candidates;
  for (const NodeVerdict& v : placement.nodes) {
    if (!v.reachable || !v.listed) continue;
    Candidate c = candidate_of(v);
    // Dropped without a note. Later steps rely on this: a candidate has some capacity and a
    // positive bandwidth to rank and time it by.
    if (c.total() == 0 || v.bandwidth_gbps <= 0) continue;
    if (auto given = options.endpoints.find(v.node); given != options.endpoints.end()) {
      auto e = parse_endpoint(given->second);
      // A malformed endpoint excludes the node rather than falling back to its address, so a
      // mistyped option is reported instead of silently replaced.
      if (!e) {
        plan.notes.push_back(
            fmt::format("{}: '{}' is not HOST:PORT; the node is left out", v.node, given->second));
        continue;
      }
      c.endpoint = *e;
    } else {
      c.endpoint.host = url_host(v.address);
      if (c.endpoint.host.empty() && plain_host(v.node)) c.endpoint.host = v.node;
      if (c.endpoint.host.empty()) {
        plan.notes.push_back(fmt::format(
            "{}: no address for its rpc-server; name one with --rpc-endpoints {}=HOST:PORT", v.node,
            v.node));
        continue;
      }
    }
    // Two servers cannot share one host and port. This runs before the sort, so the node listed
    // first in the placement keeps the endpoint, even if the later one is faster.
    const bool taken = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& o) {
      return o.endpoint.host == c.endpoint.host && o.endpoint.port == c.endpoint.port;
    });
    if (taken) {
      plan.notes.push_back(fmt::format(
          "{}: its rpc-server would listen where another node's does ({}:{}); the node is left "
          "out (name one with --rpc-endpoints {}=HOST:PORT)",
          v.node, c.endpoint.host, c.endpoint.port, v.node));
      continue;
    }
    candidates.push_back(std::move(c));
  }
  // Fastest first: the fastest node takes the output and the last layers.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.verdict->bandwidth_gbps != b.verdict->bandwidth_gbps)
                       return a.verdict->bandwidth_gbps > b.verdict->bandwidth_gbps;
                     // Equal bandwidths are ordered by total capacity, and the stable sort leaves
                     // full ties in placement order, so the same input gives the same plan.
                     return a.total() > b.total();
                   });
  if (candidates.empty()) {
    plan.reason = "no node that answered can take a part of the model";
    return plan;
  }

  // The head runs llama-server: the fastest node whose memory has room for
  // its part beside the rest.
  const std::uint64_t overhead = head_bytes(f, true);
  // candidates.size() stands for "none found"; the loop stops at the first candidate with room.
  std::size_t head = candidates.size();
  for (std::size_t i = 0; i < candidates.size() && head == candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // A processor's layers share memory with llama-server, so its capacity must be strictly above
    // the overhead; the subtraction during filling then cannot wrap. Other nodes are checked
    // against their system memory, and an unknown size is accepted.
    const bool room = c.processor ? c.devices.front() > overhead
                                  : !c.verdict->system_memory_gb ||
                                        gib_bytes(*c.verdict->system_memory_gb) > overhead;
    if (room) head = i;
  }
  if (head == candidates.size()) {
    plan.reason =
        fmt::format("no node has {} of memory for llama-server itself", memory_text(overhead));
    return plan;
  }

  // Fill from the last layer down: each device takes as many layers as it
  // holds, the fastest first; the first one filled also takes the output.
  std::uint32_t end = f.layers();
  bool output_placed = false;
  std::vector<SplitNode> nodes;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    SplitNode n = node_of(c, i == head);
    if (n.head) n.head_bytes = overhead;
    n.devices.resize(c.devices.size());
    // Goes through a node's devices backwards because layers are handed out from the top, while
    // llama.cpp assigns ranges upwards in the server's device order. The last card must therefore
    // hold the highest layers.
    for (std::size_t k = c.devices.size(); k-- > 0;) {
      std::uint64_t capacity = c.devices[k];
      if (n.head && c.processor) capacity -= overhead;
      std::optional<SplitDevice> taken;
      // Until the output is placed, a device may take it with no layers; afterwards it needs at
      // least one layer to count. Once `end` is 0 the loop body does not run and the device stays
      // empty. Sizes are taken as pipelined, since the number of devices in use is not known yet.
      for (std::uint32_t take = output_placed ? 1 : 0; take <= end; ++take) {
        SplitDevice d = device_for(f, SplitPart{end - take, end, !output_placed}, true, capacity);
        if (d.memory_bytes() > capacity) break;
        taken = d;
      }
      if (!taken) {
        // Nothing here: an empty range where the layers below would start.
        n.devices[k] = device_for(f, SplitPart{end, end, false}, true, capacity);
        continue;
      }
      n.devices[k] = *taken;
      end = taken->part.first_layer;
      output_placed = true;
    }
    for (SplitDevice& d : n.devices) d.reported_bytes = c.reported;
    // An idle node is left out of the plan, except the head, which still has to run llama-server.
    if (!holds_something(n)) n.devices.clear();
    if (n.head || !n.devices.empty()) nodes.push_back(std::move(n));
  }
  if (end > 0 || !output_placed) {
    std::uint64_t left = 0;
    // Counts weights and cache of the unplaced layers, without compute buffers.
    for (std::uint32_t l = 0; l < end; ++l)
      left = add(left, add(model.shape.layer_weights_bytes[l], f.cache[l]));
    std::uint64_t all = 0;
    for (const Candidate& c : candidates) all = add(all, c.total());
    plan.reason = fmt::format(
        "once every node is full, layers {} ({} with their cache) find no room: the {} node{} "
        "that can take part have {} for it",
        end > 0 ? range_text(0, end) : std::string("and the output"), memory_text(left),
        candidates.size(), candidates.size() == 1 ? "" : "s", memory_text(all));
    return plan;
  }

  // One device alone needs no pipeline and none of its copies.
  std::size_t used = 0;
  for (const SplitNode& n : nodes)
    for (const SplitDevice& d : n.devices) used += d.layers() > 0 || d.part.output;
  if (used == 1) {
    // The ranges stay as they are; just the compute figures are worked out again.
    for (SplitNode& n : nodes) {
      for (SplitDevice& d : n.devices) {
        const std::uint64_t reported = d.reported_bytes;
        d = device_for(f, d.part, false, d.capacity_bytes);
        d.reported_bytes = reported;
      }
      if (n.head) n.head_bytes = head_bytes(f, false);
    }
  }
  // --rpc order: by first layer, so the device of the output comes last.
  std::stable_sort(nodes.begin(), nodes.end(), [](const SplitNode& a, const SplitNode& b) {
    return a.first_layer() < b.first_layer();
  });
  for (const SplitNode& n : nodes)
    for (const SplitDevice& d : n.devices) plan.tensor_split.push_back(d.tensor_split());
  // The steps below read plan.nodes, so the move has to come before them.
  plan.nodes = std::move(nodes);
  plan.feasible = true;
  plan.estimate = time_nodes(f, plan.nodes, options.link);
  plan_proportional(f, plan, options.link);
  add_commands(plan, model);
  return plan;
}

SplitPlan plan_catalog_split(const CatalogModel& model, const std::optional<std::string>& quant,
                             const Placement& placement, const SplitOptions& options) {
  if (is_prequantized(model) || is_mlx_model(model)) {
    SplitPlan plan;
    plan.quant = model.quantization;
    plan.context = options.context;
    plan.link = options.link;
    plan.reason = fmt::format("llama.cpp's RPC backend runs GGUF files; {} weights are not one",
                              model.quantization);
    return plan;
  }
  std::vector<std::string> quants;
  if (quant) {
    quants.push_back(*quant);
  } else {
    for (std::string_view q : gguf_ladder()) quants.emplace_back(q);
  }
  // As a node's own analysis does, a split that stays in GPU memory at the
  // highest fidelity it allows comes first; then one that takes in the
  // nodes' processors too.
  const Placement& all = placement;
  // A filtered copy, so the second pass can still use the full placement.
  Placement accelerated = placement;
  std::erase_if(accelerated.nodes, [](const NodeVerdict& v) {
    return v.gpu_count == 0 || v.run_mode == RunMode::CpuOnly;
  });
  SplitPlan last;
  for (const Placement* nodes : {static_cast<const Placement*>(&accelerated), &all}) {
    if (nodes->nodes.empty()) continue;
    // The whole ladder is tried on GPU nodes before any processor-only node is considered, so a
    // lower quantization that fits on GPUs wins over a higher one that needs processors.
    for (const std::string& q : quants) {
      auto m = catalog_split_model(model, q);
      if (!m) {
        // The missing fields belong to the catalog entry and not to the quantization, so trying
        // further ones would fail the same way.
        last = SplitPlan{};
        last.quant = q;
        last.context = options.context;
        last.link = options.link;
        last.reason = fmt::format(
            "the catalog gives no layer count and key/value heads for {}: give its GGUF file "
            "(--gguf) for the split",
            model.name);
        return last;
      }
      last = plan_split(*m, *nodes, options);
      if (last.feasible) return last;
    }
  }
  // Nothing fitted: the caller gets the last attempt, with its reason and notes.
  return last;
}

std::string_view split_bound_text() {
  return "a pipeline: each token passes every stage in turn, so it takes the sum of the "
         "stages' times (each stage's weights over its memory bandwidth) plus, for every device "
         "off the head, one network round trip and its activations over the link";
}

// This wording describes what time_nodes computes, such as no link cost for the head's own
// devices, so the two have to change together.
std::string split_assumptions(const LinkFigures& link) {
  return fmt::format(
      "one request at a time; each node's memory bandwidth as "
      "its own estimate takes it (a known card at {:.0f} % of its rated bandwidth, else its "
      "backend's constant), the weights read once per token; per token one round trip of {} ms "
      "per device off the head and its activations at {} Gbit/s, the head's own devices over "
      "loopback counted as free; nothing else running on the nodes or the link",
      kBandwidthEfficiency * 100, link.rtt_ms, link.gbit_per_s);
}

}  // namespace vantor
