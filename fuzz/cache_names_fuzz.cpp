// Names read from cache directories: the hub cache's MLX repositories, the
// GGUF cache's files, and MLX repository ids.
#include "fuzz_support.hpp"
#include "providers/hub_gguf.hpp"
#include "providers/mlx.hpp"
#include "util/text.hpp"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  auto mlx = mlx_cache_entry_names(text);
  FUZZ_REQUIRE(mlx.empty() || mlx.size() == 2);
  if (!mlx.empty()) {
    FUZZ_REQUIRE(text.starts_with("models--"));
    FUZZ_REQUIRE(mlx[0].ends_with("/" + mlx[1]));
  }
  for (const auto& n : mlx) FUZZ_REQUIRE(is_valid_utf8(n) && to_lower(n) == n);

  // Every name marks models as downloaded by containment: none may be empty.
  for (const auto& n : gguf_cache_file_names(text)) {
    FUZZ_REQUIRE(!n.empty());
    FUZZ_REQUIRE(is_valid_utf8(n) && to_lower(n) == n);
  }

  if (auto id = parse_mlx_repo_id(text)) {
    FUZZ_REQUIRE(std::count(id->begin(), id->end(), '/') == 1);
    FUZZ_REQUIRE(to_lower(*id) == *id);
    FUZZ_REQUIRE(id->front() != '/' && id->back() != '/');
  }
  return 0;
}
