#include "tui_app/text_edit.hpp"

#include <utility>

#include "util/text.hpp"

namespace vantor {
namespace {

// Length of the well-formed character at `pos`, or 1 for an invalid byte.
std::size_t char_len_at(std::string_view text, std::size_t pos) {
  char32_t cp = 0;
  const std::size_t n = decode_utf8(text, pos, cp);
  return n > 0 ? n : 1;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Start of the character that ends at `pos` (> 0).
std::size_t previous_start(std::string_view text, std::size_t pos) {
  // A well-formed character is at most 4 bytes; anything else steps back one byte.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && is_continuation(text[start])) --start;
  if (start + char_len_at(text, start) == pos) return start;
  return pos - 1;
}

}  // namespace

bool is_char_boundary(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos == text.size()) return true;
  if (pos > text.size()) return false;
  // Walk from the start: only then is an invalid byte run split the same way as by editing.
  std::size_t i = 0;
  while (i < pos) i += char_len_at(text, i);
  return i == pos;
}

bool insert_char(std::string& text, std::size_t& cursor, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  if (cursor > text.size()) cursor = text.size();
  std::string encoded;
  append_utf8(encoded, c);
  text.insert(cursor, encoded);
  cursor += encoded.size();
  return true;
}

bool erase_before(std::string& text, std::size_t& cursor) {
  if (cursor == 0 || cursor > text.size()) return false;
  std::size_t start = previous_start(text, cursor);
  text.erase(start, cursor - start);
  cursor = start;
  return true;
}

bool erase_at(std::string& text, std::size_t cursor) {
  if (cursor >= text.size()) return false;
  text.erase(cursor, char_len_at(text, cursor));
  return true;
}

void TextInput::assign(std::string value) {
  text = std::move(value);
  cursor = text.size();
}

bool TextInput::edit(Action action, char32_t c) {
  switch (action) {
    case Action::Type:
      if (accepts && !accepts(text, c)) return false;
      return insert_char(text, cursor, c);
    case Action::EraseBefore:
      return erase_before(text, cursor);
    case Action::EraseAt:
      return erase_at(text, cursor);
    case Action::CursorLeft:
      if (cursor > 0 && cursor <= text.size()) cursor = previous_start(text, cursor);
      return false;
    case Action::CursorRight:
      if (cursor < text.size()) cursor += char_len_at(text, cursor);
      return false;
    case Action::CursorHome:
      cursor = 0;
      return false;
    case Action::CursorEnd:
      cursor = text.size();
      return false;
    case Action::Clear:
      text.clear();
      cursor = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace vantor
