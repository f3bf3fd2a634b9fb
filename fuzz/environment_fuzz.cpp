// Environment variables read as addresses and names: OLLAMA_HOST,
// MLX_LM_HOST and HOSTNAME (which every answer of `serve` embeds).
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "providers/mlx.hpp"
#include "providers/ollama.hpp"
#include "serve_api/server_state.hpp"
#include "util/text.hpp"

using namespace vantor;

// Passes the same text to three readers of environment values and checks that each result is
// usable: a base URL with an http or https scheme, or a non-empty UTF-8 node name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Holds a string even for empty input, which therefore stands for an empty variable, not an
  // unset one.
  const std::optional<std::string> value(std::string(fuzz::text_of(data, size)));

  std::optional<std::string> warning;
  const std::string ollama = ollama_base_url_from(value, &warning);
  FUZZ_REQUIRE(ollama.starts_with("http://") || ollama.starts_with("https://"));
  FUZZ_REQUIRE(is_valid_utf8(ollama));

  warning.reset();
  const std::string mlx = mlx_base_url_from(value, &warning);
  FUZZ_REQUIRE(mlx.starts_with("http://") || mlx.starts_with("https://"));

  const std::string node = node_name_from(value);
  FUZZ_REQUIRE(!node.empty() && is_valid_utf8(node));
  (void)nlohmann::json(node).dump();
  return 0;
}
