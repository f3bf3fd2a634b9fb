#include "util/text.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>
#include <vector>

#include "util/system.hpp"

namespace vantor {
namespace {

TEST(TruncateChars, CountsCharactersNotBytes) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  const std::string cjk40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "模";
    return s;
  }();
  for (const auto& c : std::vector<Case>{
           {"abc", 3, "abc"},
           {std::string(32, 'a'), 32, std::string(32, 'a')},
           {std::string(33, 'a'), 32, std::string(29, 'a') + "..."},
           {cjk40, 32, cjk40.substr(0, 29 * 3) + "..."},
           {"模型", 2, "模型"},
       })
    EXPECT_EQ(truncate_chars(c.in, c.n), c.out) << c.in;
  EXPECT_EQ(pad_columns("模型", 6), "模型  ");
  EXPECT_EQ(pad_columns("🟢 完美", 8), "🟢 完美 ");
  EXPECT_EQ(pad_columns("abcdef", 4), "abcdef");
}

// The decoder agrees with utf8proc on every lead byte followed by the bytes
// where validity changes (continuation bounds, overlong and surrogate edges).
TEST(DecodeUtf8, AgreesWithUtf8procOnTheEdges) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  for (unsigned lead = 0; lead < 256; ++lead)
    for (unsigned char b1 : edges)
      for (unsigned char b2 : edges)
        for (unsigned char b3 : edges) {
          const std::string text = {static_cast<char>(lead), static_cast<char>(b1),
                                    static_cast<char>(b2), static_cast<char>(b3)};
          for (std::size_t size = 1; size <= text.size(); ++size) {
            const std::string_view s(text.data(), size);
            utf8proc_int32_t want_cp = 0;
            const auto want = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                               static_cast<utf8proc_ssize_t>(s.size()), &want_cp);
            char32_t cp = 0;
            const std::size_t n = decode_utf8(s, 0, cp);
            ASSERT_EQ(n, want > 0 ? static_cast<std::size_t>(want) : 0u)
                << std::hex << lead << " " << +b1 << " " << +b2 << " " << +b3 << " size " << size;
            if (n > 0) {
              ASSERT_EQ(cp, static_cast<char32_t>(want_cp));
            }
          }
        }
}

TEST(ReplaceInvalidUtf8, OneReplacementPerByteAndControlsForPrintable) {
  struct Case {
    std::string in, replaced, printable;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain", "plain"},
           {"模型", "模型", "模型"},
           {"a\xff"
            "b",
            "a\xEF\xBF\xBD"
            "b",
            "a\xEF\xBF\xBD"
            "b"},
           {"\xE6\xA8", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut 模
           {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong NUL
           {"line\nbreak\x1b[2J", "line\nbreak\x1b[2J",
            "line\xEF\xBF\xBD"
            "break\xEF\xBF\xBD[2J"},
       }) {
    EXPECT_EQ(replace_invalid_utf8(c.in), c.replaced) << c.in;
    EXPECT_EQ(printable_text(c.in), c.printable) << c.in;
    EXPECT_TRUE(is_valid_utf8(c.replaced)) << c.in;
  }
  EXPECT_EQ(first_chars("模型ab", 3), "模型a");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

// Full lower-casing, not one character for one: İ gains a combining dot (so a
// query of İ does not become a bare i), and Σ depends on where it stands.
TEST(ToLower, FullUnicodeMappings) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"Qwen/Qwen2.5-7B", "qwen/qwen2.5-7b"},
           // ASCII eight bytes at a time, with every neighbour of A-Z and a-z.
           {"@AZ[`az{@AZ[`az{\x7f\x01MIXED-Case-TAIL", "@az[`az{@az[`az{\x7f\x01mixed-case-tail"},
           {"\u0130", "i\u0307"},
           {"\u0130stanbul", "i\u0307stanbul"},
           {"ÄÖÜ ÉÈ", "äöü éè"},
           {"\u03a3", "\u03c3"},                                      // alone: not after a letter
           {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // ΟΔΟΣ → οδος
           {"\u039f\u03a3 A", "\u03bf\u03c2 a"},                      // end of a word
           {"\u039f\u03a3\u039f", "\u03bf\u03c3\u03bf"},              // inside a word
           {"A\u03a3'", "a\u03c2'"},                                  // an apostrophe is skipped
           {"A\u03a3'B", "a\u03c3'b"},
           {"\u1e9e", "\u00df"},  // capital sharp s
           {std::string("A\xff\xfe"
                        "B"),
            std::string("a\xff\xfe"
                        "b")},
       })
    EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

// The in-place ASCII search and the lower-cased copy agree.
TEST(ContainsLowered, AnyLetterCaseOfTheText) {
  struct Case {
    std::string text, needle;
    bool found;
  };
  for (const auto& c : std::vector<Case>{
           {"Qwen/Qwen2.5-7B-MLX", "-mlx", true},
           {"AAB", "ab", true},  // a first byte that fails is passed, not the rest
           {"ab", "abc", false},
           {"abc", "", true},
           {"Llama", "lam", true},
           {"Llama", "lma", false},
           {"\u0130stanbul", "i\u0307s", true},  // İ lowers to i and a combining dot
           {"\u00dcBERSETZUNG", "\u00fcber", true},
           {std::string("X\xff-MLX"), "-mlx", true},
       })
    EXPECT_EQ(contains_lowered(c.text, c.needle), c.found) << c.text << " / " << c.needle;
}

TEST(PlainNumber, ShortestDigitsWithoutExponent) {
  struct Case {
    double in;
    const char* out;
  };
  for (const auto& c : std::vector<Case>{
           {90.0, "90"},
           {87.5, "87.5"},
           {0.25, "0.25"},
           {0.1, "0.1"},
           {-3.5, "-3.5"},
           {0.0, "0"},
           {100.0 / 1048576.0, "0.000095367431640625"},
           {0.0000025, "0.0000025"},
           {1e20, "100000000000000000000"},
           {1e16, "10000000000000000"},
           {23.98828125, "23.98828125"},
           {1024.0, "1024"},
       })
    EXPECT_EQ(plain_number(c.in), c.out) << c.in;
}

// A word printed for pasting: ordinary paths and names stay as they are,
// anything a shell would act on is quoted so that the shell reads it back
// exactly (checked with a real sh).
TEST(ShellWord, QuotesOnlyWhatAShellWouldActOn) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/home/u/.cache/vantor/models/Llama-3.1-8B-Q4_K_M.gguf",
       "/home/u/.cache/vantor/models/Llama-3.1-8B-Q4_K_M.gguf"},
      {"model-Q2_K", "model-Q2_K"},
      {"/home/张三/模型.gguf", "/home/张三/模型.gguf"},
      {"user@host:a,b=c%d+e", "user@host:a,b=c%d+e"},
      {"", "''"},
      {"my model.gguf", "'my model.gguf'"},
      {"x$(touch pwned).gguf", "'x$(touch pwned).gguf'"},
      {"it's.gguf", "'it'\\''s.gguf'"},
      {"a;b|c&d>e<f", "'a;b|c&d>e<f'"},
      {"~/m.gguf", "'~/m.gguf'"},
      {"`id`", "'`id`'"},
      {"*?[x]{a,b}!#", "'*?[x]{a,b}!#'"},
      {"back\\slash\"quote", "'back\\slash\"quote'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_word(c.in), c.out) << c.in;
    ProgramResult echoed = run_program("sh", {"-c", "printf %s " + shell_word(c.in)});
    ASSERT_TRUE(echoed.ok()) << c.in;
    EXPECT_EQ(echoed.output, c.in);
  }
}

}  // namespace
}  // namespace vantor
