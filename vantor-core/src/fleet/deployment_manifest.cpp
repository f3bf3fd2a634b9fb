/*
 * Builds the YAML by string formatting alone: deployment_manifest filters the placement's
 * verdicts, takes the first passing one as the best, and derives image, quantization, card count
 * and memory from it. The other kept nodes appear only in the comment header and the node
 * affinity. Pieces are joined as plain text, so each carries its own indentation and line end, and
 * changing the nesting in one means changing the others. The functions share no state.
 */
#include "fleet/deployment_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "util/text.hpp"

namespace vantor {
namespace {

// llama.cpp's published server images, by the backend they are built for.
std::string_view server_image(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Cuda:
      return "ghcr.io/ggml-org/llama.cpp:server-cuda";
    case GpuBackend::Rocm:
      return "ghcr.io/ggml-org/llama.cpp:server-rocm";
    case GpuBackend::Vulkan:
      return "ghcr.io/ggml-org/llama.cpp:server-vulkan";
    case GpuBackend::Sycl:
      return "ghcr.io/ggml-org/llama.cpp:server-intel";
    default:
      return "ghcr.io/ggml-org/llama.cpp:server";
  }
}

// The device plugin resource of a backend's cards; empty where there is none.
std::string_view gpu_resource(GpuBackend backend) {
  switch (backend) {
    case GpuBackend::Cuda:
      return "nvidia.com/gpu";
    case GpuBackend::Rocm:
      return "amd.com/gpu";
    case GpuBackend::Sycl:
      return "gpu.intel.com/i915";
    // Vulkan lands here although it has an image of its own. An empty name makes
    // deployment_manifest leave out the limits block.
    default:
      return "";
  }
}

// Cards the model takes: as few as hold it on the GPU, all of them when it
// spills into system memory.
std::uint32_t cards_needed(const NodeVerdict& v) {
  // Leaving early without cards also keeps the bounds of the clamp below in order, 1 to gpu_count.
  if (v.gpu_count == 0) return 0;
  if (v.run_mode != RunMode::Gpu || !v.gpu_vram_gb || *v.gpu_vram_gb <= 0) return v.gpu_count;
  // Rounds up because a partly filled card is still taken whole: 30 GB on 24 GB cards gives
  // ceil(1.25) = 2. The clamp lifts a requirement of 0 to one card, and holds 100 GB on a node
  // with four such cards, which gives 5, to 4.
  const auto n = static_cast<std::uint32_t>(std::ceil(v.memory_required_gb / *v.gpu_vram_gb));
  return std::clamp<std::uint32_t>(n, 1, v.gpu_count);
}

// Writes a double-quoted YAML scalar, so that a colon or a leading digit in the text does not
// change how it is read. A backslash goes before each double quote and backslash.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Turns each run of bytes other than ASCII letters and digits into one dash. The "llm-" start
// makes the name begin with a letter, keeps back() valid from the first step, and absorbs
// punctuation at the start of the model's name.
std::string workload_name(std::string_view model) {
  std::string name = "llm-";
  for (char c : ascii_lower(model)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum) {
      name += c;
    } else if (name.back() != '-') {
      name += '-';
    }
  }
  // A DNS label holds at most 63 characters and may not end in a dash. The cut can itself expose a
  // dash, so trimming has to come after it; it stops at "llm" at the latest.
  if (name.size() > 63) name.resize(63);
  while (name.back() == '-') name.pop_back();
  return name;
}

// Expects p.nodes ranked best first, because the first passing verdict supplies every setting of
// the container. p.model must be set, since even the error text reads its name.
Result<std::string> deployment_manifest(const Placement& p) {
  std::vector<const NodeVerdict*> chosen;
  for (const NodeVerdict& v : p.nodes)
    if (v.passes) chosen.push_back(&v);
  if (chosen.empty())
    return make_error(fmt::format("no node runs {}: nothing to deploy", p.model->name),
                      ErrorKind::NotFound);
  // One image per Deployment: the nodes of the best node's backend.
  const NodeVerdict& best = *chosen.front();
  // The best node matches its own backend, so the list never becomes empty here. `best` refers to
  // the verdict inside p.nodes, not to an element of this vector, and stays valid after the erase.
  std::erase_if(chosen, [&](const NodeVerdict* v) { return v->backend != best.backend; });

  const CatalogModel& m = *p.model;
  const std::string name = workload_name(m.name);
  std::string nodes;
  for (const NodeVerdict* v : chosen) nodes += (nodes.empty() ? "" : ", ") + quoted(v->node);

  std::string out =
      fmt::format("# llama-server for {} on the nodes vantor found to run it:\n", m.name);
  for (const NodeVerdict* v : chosen)
    out += fmt::format("#   {}: {}, {}, {}, {:.1f} tok/s{}\n", v->node,
                       fit_level_code(v->fit_level), run_mode_code(v->run_mode), v->quant, v->tps(),
                       v->measured_tps ? " (measured)" : "");
  out += "#   kubectl apply -f this-file.yaml\n";
  // The selector and the pod template's labels both use {0}, because Kubernetes refuses a
  // Deployment whose selector does not match its template. The required rule lists all kept nodes
  // in {4}; the preferred one adds weight for the best node {5} without excluding the rest. The
  // context is quoted because annotation values have to be strings.
  out += fmt::format(
      "apiVersion: apps/v1\n"
      "kind: Deployment\n"
      "metadata:\n"
      "  name: {0}\n"
      "  labels:\n"
      "    app.kubernetes.io/name: {0}\n"
      "    app.kubernetes.io/managed-by: vantor\n"
      "spec:\n"
      "  replicas: 1\n"
      "  selector:\n"
      "    matchLabels:\n"
      "      app.kubernetes.io/name: {0}\n"
      "  template:\n"
      "    metadata:\n"
      "      labels:\n"
      "        app.kubernetes.io/name: {0}\n"
      "      annotations:\n"
      "        vantor.io/model: {1}\n"
      "        vantor.io/quant: {2}\n"
      "        vantor.io/context: \"{3}\"\n"
      "    spec:\n"
      "      affinity:\n"
      "        nodeAffinity:\n"
      "          requiredDuringSchedulingIgnoredDuringExecution:\n"
      "            nodeSelectorTerms:\n"
      "              - matchExpressions:\n"
      "                  - key: kubernetes.io/hostname\n"
      "                    operator: In\n"
      "                    values: [{4}]\n"
      "          preferredDuringSchedulingIgnoredDuringExecution:\n"
      "            - weight: 100\n"
      "              preference:\n"
      "                matchExpressions:\n"
      "                  - key: kubernetes.io/hostname\n"
      "                    operator: In\n"
      "                    values: [{5}]\n",
      name, quoted(m.name), quoted(best.quant), p.context, nodes, quoted(best.node));

  // Listening on all interfaces lets the readiness probe reach the server at the pod's address.
  // The port has to agree with containerPort further down, which the probe uses by its name, http.
  std::string args =
      "            - --host\n            - 0.0.0.0\n            - --port\n"
      "            - \"8080\"\n";
  args += fmt::format("            - --ctx-size\n            - \"{}\"\n", p.context);
  if (!m.gguf_sources.empty()) {
    args += fmt::format("            - --hf-repo\n            - {}\n",
                        quoted(m.gguf_sources.front().repo + ":" + best.quant));
  } else {
    args +=
        "            # no GGUF repository is known for this model: put the file into the\n"
        "            # volume and name it here\n"
        "            - --model\n            - /models/model.gguf\n";
  }
  const std::uint32_t cards = cards_needed(best);
  args += fmt::format("            - --n-gpu-layers\n            - \"{}\"\n",
                      best.run_mode == RunMode::CpuOnly || cards == 0 ? 0 : 999);

  // System memory: the whole model when it runs from there, else room to load it.
  const bool in_ram = best.run_mode == RunMode::CpuOnly || best.run_mode == RunMode::CpuOffload;
  // A CPU-only model needing 12.3 GB requests ceil(12.3) + 1 = 14Gi.
  const double memory_gb = in_ram ? std::ceil(best.memory_required_gb) + 1 : 2;
  std::string limits;
  // Without cards or a resource name `limits` stays empty, and the resources block ends after its
  // requests. A limit alone is enough for cards, as Kubernetes takes an extended resource's
  // request from it.
  if (cards > 0 && !gpu_resource(best.backend).empty())
    limits = fmt::format("            limits:\n              {}: {}\n", gpu_resource(best.backend),
                         cards);

  // {1} and {3} stand at the start of a line because their texts bring their own indentation. The
  // doubled braces print as {}, and the cast prints the memory as 14 rather than as a
  // floating-point value.
  out += fmt::format(
      "      containers:\n"
      "        - name: llama-server\n"
      "          image: {0}\n"
      "          args:\n"
      "{1}"
      "          env:\n"
      "            - name: LLAMA_CACHE\n"
      "              value: /models\n"
      "          ports:\n"
      "            - name: http\n"
      "              containerPort: 8080\n"
      "          readinessProbe:\n"
      "            httpGet:\n"
      "              path: /health\n"
      "              port: http\n"
      "            periodSeconds: 10\n"
      "          resources:\n"
      "            requests:\n"
      "              cpu: \"2\"\n"
      "              memory: {2}Gi\n"
      "{3}"
      "          volumeMounts:\n"
      "            - name: models\n"
      "              mountPath: /models\n"
      "      # The GGUF file is fetched at start; a persistent volume keeps it across restarts.\n"
      "      volumes:\n"
      "        - name: models\n"
      "          emptyDir: {{}}\n",
      server_image(best.backend), args, static_cast<long long>(memory_gb), limits);
  return out;
}

}  // namespace vantor
