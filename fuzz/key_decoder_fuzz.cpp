// The terminal key decoder, fed in pieces as reads deliver them. Every event
// takes at least one byte; between reads the decoder holds no more than one
// unfinished sequence (so a flood never grows it); once the input goes idle
// everything held comes out. The first byte picks the piece sizes.
#include "fuzz_support.hpp"
#include "tui_ui/key_decoder.hpp"

using namespace vantor;

namespace {

// Far above any sequence a key sends, far below what a flood would pile up.
constexpr std::size_t kMostHeld = 80;

void check_event(const TerminalEvent& e) {
  const auto* key = std::get_if<KeyEvent>(&e);
  if (!key) return;
  if (key->code == KeyCode::F) FUZZ_REQUIRE(key->f_number >= 1 && key->f_number <= 20);
  if (key->code == KeyCode::Char)
    FUZZ_REQUIRE(key->ch <= 0x10FFFF && !(key->ch >= 0xD800 && key->ch <= 0xDFFF));
}

// Drains what the decoder has; each event must shrink what it holds.
void drain(KeyDecoder& d, bool idle) {
  for (;;) {
    const std::size_t before = d.pending_bytes();
    auto e = d.next(idle);
    if (!e) return;
    FUZZ_REQUIRE(d.pending_bytes() < before);
    check_event(*e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view rest = fuzz::text_of(data + 1, size - 1);
  // One key string of a terminal description, as the interface passes them.
  KeyDecoder d({{"\x1b[200z", key_press(KeyCode::Home)}});
  while (!rest.empty()) {
    const std::size_t n = std::min(piece, rest.size());
    d.feed(rest.substr(0, n));
    rest.remove_prefix(n);
    drain(d, false);
    FUZZ_REQUIRE(d.pending_bytes() <= kMostHeld);
  }
  drain(d, true);
  FUZZ_REQUIRE(!d.has_pending());
  return 0;
}
