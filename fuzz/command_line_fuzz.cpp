// Command-line values: arguments (split at NUL bytes) through the parser.
// Whatever the arguments, parsing ends in a command line, or in text and a
// status of 0 (help, version) or 2 (usage error); it never throws.
#include "fuzz_support.hpp"
#include "main/cli.hpp"
#include "util/text.hpp"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  for (auto arg : split(fuzz::text_of(data, size), '\0')) args.emplace_back(arg);
  if (args.size() > 12) args.resize(12);
  ParseOutcome outcome = parse_cli(args);
  if (outcome.cli) {
    FUZZ_REQUIRE(outcome.exit_code == 0);
    FUZZ_REQUIRE(outcome.out.empty() && outcome.err.empty());
    return 0;
  }
  FUZZ_REQUIRE(outcome.exit_code == 0 || outcome.exit_code == 2);
  FUZZ_REQUIRE(outcome.exit_code == 0 ? !outcome.out.empty() : !outcome.err.empty());
  return 0;
}
