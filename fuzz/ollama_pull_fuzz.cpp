// The Ollama pull stream (JSON lines) into transfer events. However the body
// is cut into pieces, the events are the same; exactly one Done or Error ends
// them; percentages stay within 0 to 100; texts hold no control characters.
#include <variant>

#include "fuzz_support.hpp"
#include "providers/ollama.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

struct Event {
  int kind;  // 0 progress, 1 done, 2 error
  std::string text;
  std::optional<double> percent;
  bool operator==(const Event&) const = default;
};

std::vector<Event> decode(std::string_view body, std::size_t cut, bool complete) {
  std::vector<Event> events;
  OllamaPullDecoder decoder;
  OllamaPullDecoder::Sink emit = [&](TransferEvent e) {
    if (auto* p = std::get_if<TransferProgress>(&e))
      events.push_back({0, p->status, p->percent});
    else if (std::holds_alternative<TransferDone>(e))
      events.push_back({1, "", std::nullopt});
    else
      events.push_back({2, std::get<TransferError>(e).message, std::nullopt});
  };
  if (decoder.feed(body.substr(0, cut), emit)) decoder.feed(body.substr(cut), emit);
  decoder.finish(complete, emit);
  FUZZ_REQUIRE(decoder.ended());
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool complete = data[0] & 1;
  const std::string_view body = fuzz::text_of(data + 1, size - 1);
  const std::size_t cut = body.empty() ? 0 : data[0] % (body.size() + 1);

  auto whole = decode(body, body.size(), complete);
  FUZZ_REQUIRE(decode(body, cut, complete) == whole);

  FUZZ_REQUIRE(!whole.empty() && whole.back().kind != 0);
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) FUZZ_REQUIRE(whole[i].kind == 0);
  for (const auto& e : whole) {
    FUZZ_REQUIRE(!e.percent || (std::isfinite(*e.percent) && *e.percent >= 0 && *e.percent <= 100));
    // Status and error texts go to the terminal as they are.
    FUZZ_REQUIRE(!has_control_chars(e.text));
  }
  if (whole.back().kind == 1)
    FUZZ_REQUIRE(whole.size() >= 2 && whole[whole.size() - 2].text == "success");
  return 0;
}
