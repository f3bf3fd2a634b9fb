#pragma once
// Editing a UTF-8 input at a byte cursor that always stays on a character
// boundary, and the text input built on it that the search box and the plan
// inputs are. Text that is not valid UTF-8 is edited one byte per invalid
// byte, so the cursor never leaves the text.

#include <cstddef>
#include <string>
#include <string_view>

#include "tui_app/key_map.hpp"

namespace vantor {

// True when `pos` is 0, the text's length, or the start of a well-formed character.
bool is_char_boundary(std::string_view text, std::size_t pos);

// Inserts the UTF-8 encoding of `c` at `cursor` and moves the cursor past it.
// Returns false (and changes nothing) for a surrogate or a value above U+10FFFF.
bool insert_char(std::string& text, std::size_t& cursor, char32_t c);

// Removes the character that ends at `cursor` and moves the cursor to its start.
// Returns false at offset 0.
bool erase_before(std::string& text, std::size_t& cursor);

// Removes the character that starts at `cursor`; the cursor stays. Returns false at the end.
bool erase_at(std::string& text, std::size_t cursor);

// A one-line text input: its text, its cursor and what its editing keys do
// (the key map says which keys those are in each context).
struct TextInput {
  std::string text;
  std::size_t cursor = 0;  // byte offset in text, on a character boundary
  // The characters it takes, given the text so far; null: every character.
  bool (*accepts)(std::string_view text, char32_t c) = nullptr;

  // Replaces the text and puts the cursor at its end.
  void assign(std::string value);

  // Carries out an editing action (Type with the character `c`,
  // EraseBefore, EraseAt, CursorLeft, CursorRight, CursorHome, CursorEnd, Clear; others do
  // nothing). True when the text may have changed: Clear always says so.
  bool edit(Action action, char32_t c = 0);
};

}  // namespace vantor
