#pragma once
// What the model hub says about one repository: its page (parameter total,
// task tag, files) and its config.json. Addresses follow HF_ENDPOINT; HF_TOKEN,
// when set, is sent as the bearer token gated and private repositories need.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "models/entry_builder.hpp"
#include "util/host.hpp"
#include "util/result.hpp"

namespace vantor {

struct HubRepoInfo {
  HubRepoFacts facts;
  std::optional<std::string> config_json;  // nothing when the repository has none
};

// Two requests: the repository's page, then its config.json when the page
// lists one. Errors name the repository and what the hub answered.
Result<HubRepoInfo> fetch_hub_repo(Host& host, std::string_view repo,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace vantor
