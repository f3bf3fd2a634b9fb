#pragma once
// One model spread over several nodes with llama.cpp's RPC backend: an
// rpc-server on every node that holds layers, and llama-server on one of them
// (the head) naming the servers with --rpc and giving each of their devices
// its layers with --tensor-split. The plan fills the fastest nodes first,
// each up to what it holds, and works out every device's part the way
// llama.cpp allocates it (memory_figures.hpp: its layers' weights and cache,
// its compute buffer); it prints the commands that realise it, the speed a
// pipeline of these stages can reach, and what llama.cpp's own default
// (layers in proportion to free memory) would do with the same servers.
// Pure.
//
// How llama.cpp places the parts, read off its loader: the devices are the
// RPC servers' in --rpc order (a server exposes each of its GPUs, else its
// processor); layer L of N goes to the first device whose share of the
// cumulative --tensor-split exceeds L / (N + 1), the output tensors (slot N)
// with the last layers, and the input tensors stay in the head's memory.
// --tensor-split values that are whole layer counts, the output counted with
// its device, give every device exactly its range.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/placement.hpp"
#include "gguf/memory_figures.hpp"
#include "gguf/model_shape.hpp"
#include "models/catalog.hpp"

namespace vantor {

// A switched local network: half a millisecond there and back, one gigabit.
inline constexpr double kDefaultLinkRttMs = 0.5;
inline constexpr double kDefaultLinkGbits = 1.0;
// The port rpc-server listens on unless told otherwise.
inline constexpr std::uint16_t kRpcServerPort = 50052;

struct LinkFigures {
  double rtt_ms = kDefaultLinkRttMs;      // one round trip between two nodes
  double gbit_per_s = kDefaultLinkGbits;  // what one transfer gets
};

// What the plan splits: the model's per-layer figures at one quantization,
// and how llama-server loads it.
struct SplitModel {
  ModelShape shape;  // layer_weights_bytes filled
  std::string quant;
  bool from_header = false;             // a GGUF header's figures; else the catalog's estimate
  std::string source;                   // the header's file or address; empty for the catalog
  std::vector<std::string> model_args;  // llama-server's arguments that load the file
  std::string model_note;               // when no file is known, what to name instead
  double active_fraction = 1.0;         // share of the weights a token reads
};

// The catalog's estimate at `quant`: the entry's architecture (catalog_shape)
// with its weights spread evenly over the layers, the embedding and output
// among them (the catalog knows neither), and the compute buffers of the
// masks alone. Nothing when the entry lacks the architecture fields.
std::optional<SplitModel> catalog_split_model(const CatalogModel& model, std::string_view quant);

// A GGUF header's figures; `model_args` load the file it came from.
SplitModel header_split_model(ModelShape shape, const CatalogModel& model, std::string source,
                              std::vector<std::string> model_args);

struct SplitOptions {
  std::uint64_t context = 0;  // tokens
  LinkFigures link;
  // Where a node's rpc-server listens ("host:port"), by node name; by
  // default the node's address (else its name) on kRpcServerPort.
  std::map<std::string, std::string> endpoints;
};

// One device of an rpc-server and its part of the model.
struct SplitDevice {
  SplitPart part;
  std::uint64_t weights_bytes = 0;
  std::uint64_t cache_bytes = 0;
  std::uint64_t compute_bytes = 0;
  std::uint64_t capacity_bytes = 0;  // what it has for its part (less the head's, on the head)
  // The free memory its server reports, which llama.cpp's default divides
  // by: a processor's is all of the system's memory.
  std::uint64_t reported_bytes = 0;

  std::uint32_t layers() const { return part.end_layer - part.first_layer; }
  std::uint64_t memory_bytes() const;
  // Its --tensor-split value: its layers, and one for the output.
  std::uint32_t tensor_split() const { return layers() + (part.output ? 1 : 0); }
};

struct SplitNode {
  std::string node;
  std::string host;
  std::uint16_t port = kRpcServerPort;
  std::string pool;  // "GPU memory", "unified memory", "system memory"
  // The processor's threads for its rpc-server, when its part runs there.
  std::optional<std::uint32_t> threads;
  std::vector<SplitDevice> devices;  // in its rpc-server's order
  double bandwidth_gbps = 0.0;
  bool head = false;
  std::uint64_t head_bytes = 0;  // llama-server's own on the head: inputs, logits, compute
  double stage_ms = 0.0;         // its layers' weights read at its bandwidth, per token
  double link_ms = 0.0;          // its round trips and transfers per token; 0 on the head

  std::string endpoint() const;
  std::uint32_t first_layer() const;
  std::uint32_t end_layer() const;
  std::uint32_t layers() const;
  bool output() const;
  std::uint64_t weights_bytes() const;
  std::uint64_t cache_bytes() const;
  std::uint64_t compute_bytes() const;
  std::uint64_t memory_bytes() const;  // its devices' parts, and the head's own
  std::uint64_t capacity_bytes() const;
};

// What one token costs in a pipeline: it passes every stage in turn, and
// every device off the head adds a round trip and its transfers.
struct SplitEstimate {
  double tokens_per_second = 0.0;
  double stage_ms = 0.0;  // the stages' weights over their memory bandwidths
  double link_ms = 0.0;   // round trips and transfers
  std::uint32_t round_trips = 0;
};

struct SplitCommand {
  std::string node;  // where it runs
  std::vector<std::string> argv;
  std::string line;  // argv quoted for pasting into a POSIX shell
};

struct SplitPlan {
  bool feasible = false;
  std::string reason;  // why there is no plan; empty when feasible
  std::string quant;
  std::uint64_t context = 0;
  std::uint32_t layers = 0;
  bool from_header = false;
  std::string source;
  LinkFigures link;                         // what the estimate takes the network for
  std::vector<std::string> notes;           // nodes left out and why, the model file to name
  std::vector<SplitNode> nodes;             // holding layers, in --rpc order; the head last
  std::vector<std::uint32_t> tensor_split;  // per device, in --rpc order
  SplitEstimate estimate;
  // llama.cpp's default for the same servers, layers in proportion to each
  // device's free memory; `overflow` says which device it would overfill.
  std::vector<SplitNode> proportional;
  SplitEstimate proportional_estimate;
  std::string overflow;
  std::vector<SplitCommand> commands;  // the rpc-servers in --rpc order, then llama-server
};

// The plan for `model` over the placement's nodes that are reachable and run
// this kind of model, at the options' context.
SplitPlan plan_split(const SplitModel& model, const Placement& placement,
                     const SplitOptions& options);

// The catalog's estimate on the GGUF ladder: `quant` when given, else the
// highest-fidelity quantization the fleet holds (the last one tried when
// none is held).
SplitPlan plan_catalog_split(const CatalogModel& model, const std::optional<std::string>& quant,
                             const Placement& placement, const SplitOptions& options);

// "812.4 MB", "3.25 GB" (of 2^20 and 2^30 bytes).
std::string memory_text(std::uint64_t bytes);

// The bound the estimate states, and what it assumes, in words.
std::string_view split_bound_text();
std::string split_assumptions(const LinkFigures& link);

}  // namespace vantor
