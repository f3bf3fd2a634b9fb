#pragma once
// A Kubernetes Deployment that runs llama.cpp's llama-server for a placed
// model: node affinity to the nodes that pass (the best one preferred),
// the GPUs and memory the placement says it takes, and the GGUF file from
// the catalog's source repository, fetched by llama-server itself into a
// volume. `vantor fleet --manifest` prints it for `kubectl apply -f -`.

#include <string>

#include "fleet/placement.hpp"

namespace vantor {

// The Deployment's YAML; Invalid when no node passes.
Result<std::string> deployment_manifest(const Placement& placement);

// A DNS-1123 name for the model's objects ("llm-qwen-qwen2-5-7b-instruct").
std::string workload_name(std::string_view model);

}  // namespace vantor
