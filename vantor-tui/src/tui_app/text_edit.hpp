#pragma once
// Editing a UTF-8 input at a byte cursor that always stays on a character
// boundary: the search box and the plan inputs use these. Text that is not
// valid UTF-8 is edited one byte per invalid byte, so the cursor never leaves
// the text.

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace vantor
