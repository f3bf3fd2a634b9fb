// The person's own catalog file: what is added, replaced, skipped and said.

#include "models/user_catalog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "memory_host.hpp"
#include "models/catalog_checks.hpp"
#include "models/entry_builder.hpp"
#include "temp_dir.hpp"

namespace vantor {
namespace {

using namespace std::chrono;
// A fixed today keeps the date cases independent of the real clock: 2026-12-16 is already in the
// future.
constexpr year_month_day kToday{year{2026}, month{12}, day{15}};

// A valid entry of the given name, with `extra` spliced in before the closing brace.
std::string entry(const std::string& name, const std::string& extra = "") {
  // The name goes into the JSON unescaped, so a caller can pass JSON escapes in it. extra has to
  // begin with its own comma, and naming a field already written here produces a repeated key.
  // There is no line break in the result, so positions reported inside it stay on one line.
  return R"({"name":")" + name +
         R"(","provider":"Acme","parameter_count":"7.0B","parameters_raw":7000000000,)"
         R"("min_ram_gb":3.9,"recommended_ram_gb":6.5,"min_vram_gb":3.6,"quantization":"Q4_K_M",)"
         R"("context_length":32768,"use_case":"Instruction following, chat")" +
         extra + "}";
}

// An entry add-model writes.
CatalogModel entry_to_add(std::string name) {
  CatalogModel m;
  m.name = std::move(name);
  m.provider = "Acme";
  m.parameter_count = "7.0B";
  m.quantization = "Q4_K_M";
  m.context_length = 4096;
  m.use_case = "x";
  return m;
}

CatalogLoad embedded_two() {
  CatalogLoad load;
  for (const char* n : {"meta-llama/Llama-3.1-8B", "Qwen/Qwen2.5-7B"}) {
    CatalogModel m;
    m.name = n;
    m.provider = "Maker";
    load.models.push_back(m);
  }
  return load;
}

// Keeps catalog order, since the tests check where an entry lands as well as whether it is there.
std::vector<std::string> names(const CatalogLoad& load) {
  std::vector<std::string> out;
  for (const auto& m : load.models) out.push_back(m.name);
  return out;
}

TEST(UserCatalog, AddsNewNamesAndReplacesKnownOnesInPlace) {
  CatalogLoad load = embedded_two();
  // The new name comes first in the file and the replacement second, yet the replacement must land
  // at index 0 and the new name at index 2, after Qwen. The replaced entry also takes the file's
  // spelling.
  merge_user_catalog(load,
                     "[" + entry("acme/Widget-7B", R"(,"num_layers":32,"num_kv_heads":8)") + "," +
                         entry("META-LLAMA/llama-3.1-8b") + "]",
                     "models.json", kToday);
  // The streamed part is evaluated only when the expectation fails, so warnings[0] is not touched
  // while the list is empty.
  EXPECT_TRUE(load.warnings.empty()) << load.warnings[0];
  EXPECT_EQ(names(load), (std::vector<std::string>{"META-LLAMA/llama-3.1-8b", "Qwen/Qwen2.5-7B",
                                                   "acme/Widget-7B"}));
  EXPECT_TRUE(load.user_entries);
  EXPECT_TRUE(load.models[0].from_user_catalog);
  EXPECT_FALSE(load.models[1].from_user_catalog);
  EXPECT_EQ(load.models[2].num_layers, 32u);
  EXPECT_EQ(load.models[2].num_kv_heads, 8u);
  // Capabilities are inferred as for embedded entries ("chat" is not tool use; the name is not
  // vision).
  EXPECT_TRUE(load.models[2].capabilities.empty());
}

// Faults are found at two stages. Those whose text ends in a position come from the reader; the
// others pass the reader and are turned down by check_catalog_entry, which gets only the model and
// the date and so has no position to give.
TEST(UserCatalog, EachFaultyEntryIsSkippedWithOneWarningNamingIt) {
  struct Case {
    const char* what;
    std::string entry;
    std::string expected;  // how the warning goes on after "Warning: models.json: "
  };
  // Several cases sit right on a limit: 32 layers without attention out of 32, and a native window
  // of 32768 equal to the context. The huge figures are still readable values, 1e308 as a finite
  // double and 18446744073709551615 as the largest 64-bit unsigned integer, so it is the checks
  // and not the parser that must refuse them.
  const Case cases[] = {
      {"missing field",
       R"({"name":"acme/A","provider":"Acme","parameter_count":"7B","min_ram_gb":1,"quantization":"Q4_K_M","context_length":1,"use_case":"x"})",
       "entry 0 (\"acme/A\"): missing field `recommended_ram_gb` at line 1"},
      {"wrong type", entry("acme/A", R"(,"is_moe":"yes")"),
       "entry 0 (\"acme/A\"): field `is_moe`: expected a boolean at line 1"},
      {"negative size",
       R"({"name":"acme/A","provider":"Acme","parameter_count":"7B","min_ram_gb":1,"recommended_ram_gb":2,"min_vram_gb":-2,"quantization":"Q4_K_M","context_length":1,"use_case":"x"})",
       "entry 0 (\"acme/A\"): field `min_vram_gb`: expected a non-negative number at line 1"},
      {"zero layers", entry("acme/A", R"(,"num_layers":0)"),
       "entry 0 (\"acme/A\"): field `num_layers`: expected a positive integer at line 1"},
      {"not a repository id", entry("no-slash"),
       "entry 0 (\"no-slash\"): field `name`: not an owner/name repository id; entry skipped"},
      {"unknown quantization",
       R"({"name":"acme/A","provider":"Acme","parameter_count":"7B","min_ram_gb":1,"recommended_ram_gb":2,"quantization":"Q9_K","context_length":1,"use_case":"x"})",
       "entry 0 (\"acme/A\"): field `quantization`: not a known quantization name; entry "
       "skipped"},
      {"future date", entry("acme/A", R"(,"release_date":"2027-01-02")"),
       "entry 0 (\"acme/A\"): field `release_date`: in the future; entry skipped"},
      {"experts without the flag", entry("acme/A", R"(,"num_experts":8)"),
       "entry 0 (\"acme/A\"): field `is_moe`: expert fields on an entry that is not a mixture "
       "of experts; entry skipped"},
      // Attention fields that describe no one cache.
      {"a window pattern without a window", entry("acme/A", R"(,"sliding_window_pattern":6)"),
       "entry 0 (\"acme/A\"): field `sliding_window_pattern`: a pattern of windowed layers needs "
       "sliding_window; entry skipped"},
      {"half a latent cache", entry("acme/A", R"(,"num_layers":61,"kv_lora_rank":512)"),
       "entry 0 (\"acme/A\"): field `qk_rope_head_dim`: a latent cache needs kv_lora_rank and "
       "qk_rope_head_dim; entry skipped"},
      {"every layer without attention",
       entry("acme/A", R"(,"num_layers":32,"layers_without_attention":32)"),
       "entry 0 (\"acme/A\"): field `layers_without_attention`: must be below num_layers; entry "
       "skipped"},
      {"a native window no shorter than the context",
       entry("acme/A", R"(,"native_context_length":32768)"),
       "entry 0 (\"acme/A\"): field `native_context_length`: kept only below a longer "
       "context_length; entry skipped"},
      {"expert counts half given",
       entry("acme/A", R"(,"is_moe":true,"num_experts":8,"active_parameters":1000)"),
       "entry 0 (\"acme/A\"): field `is_moe`: a mixture-of-experts entry needs active_parameters, "
       "and num_experts with active_experts or neither; entry skipped"},
      {"a field twice", entry("acme/A", R"(,"use_case":"again")"),
       "entry 0 (\"acme/A\"): duplicate field `use_case` at line 1"},
      {"name is not a string, read before anything else", R"({"name":7})",
       "entry 0: field `name`: expected a string at line 1"},
      // Figures beyond any model, which would be printed with hundreds of digits.
      {"memory beyond any model",
       R"({"name":"acme/A","provider":"Acme","parameter_count":"7B","min_ram_gb":1e308,"recommended_ram_gb":1e308,"quantization":"Q4_K_M","context_length":1,"use_case":"x"})",
       "entry 0 (\"acme/A\"): field `min_ram_gb`: more than 100000 GB; entry skipped"},
      {"parameters beyond any model",
       R"({"name":"acme/A","provider":"Acme","parameter_count":"7B","parameters_raw":18446744073709551615,"min_ram_gb":1,"recommended_ram_gb":2,"quantization":"Q4_K_M","context_length":1,"use_case":"x"})",
       "entry 0 (\"acme/A\"): field `parameters_raw`: more than 100 trillion parameters; entry "
       "skipped"},
      {"a size text beyond any model",
       R"({"name":"acme/A","provider":"Acme","parameter_count":"1e300B","min_ram_gb":1,"recommended_ram_gb":2,"quantization":"Q4_K_M","context_length":1,"use_case":"x"})",
       "entry 0 (\"acme/A\"): field `parameter_count`: more than 100 trillion parameters; entry "
       "skipped"},
      {"video memory beyond any model",
       R"({"name":"acme/A","provider":"Acme","parameter_count":"7B","min_ram_gb":1,"recommended_ram_gb":2,"min_vram_gb":2e5,"quantization":"Q4_K_M","context_length":1,"use_case":"x"})",
       "entry 0 (\"acme/A\"): field `min_vram_gb`: more than 100000 GB; entry skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh catalog for each case: warnings would otherwise pile up, and acme/Good would already
    // be known from the case before.
    CatalogLoad load = embedded_two();
    merge_user_catalog(load, "[" + c.entry + ",\n" + entry("acme/Good") + "]", "models.json",
                       kToday);
    ASSERT_EQ(load.warnings.size(), 1u);
    // rfind with position 0 looks only at the start, which makes this a prefix test. The table can
    // therefore leave out the column that ends the reader's messages.
    EXPECT_EQ(load.warnings[0].rfind("Warning: models.json: " + c.expected, 0), 0u)
        << load.warnings[0];
    // The good entry after the faulty one still loads.
    EXPECT_EQ(names(load).back(), "acme/Good");
  }
}

// A bad byte inside a string costs only its own entry, and reading goes on with the next. The
// unread entry still counts: acme/B is entry 1 and acme/b entry 2, though they are the first and
// second models the reader returns.
TEST(UserCatalog, FaultsWithinOneValueAndDuplicatesAcrossTheFile) {
  CatalogLoad load = embedded_two();
  // A bad byte inside a string, a bad quantization, then the same name twice.
  const std::string text = "[" + std::string(R"({"name":"acme/A","provider":"Ac)") + "\xff" +
                           R"(me"},)" + "\n" + entry("acme/B", "") + ",\n" + entry("acme/b") + "]";
  merge_user_catalog(load, text, "f.json", kToday);
  ASSERT_EQ(load.warnings.size(), 2u);
  EXPECT_EQ(load.warnings[0],
            "Warning: f.json: entry 0 (\"acme/A\"): field `provider`: invalid UTF-8 in string at "
            "line 1 column 37; entry skipped");
  EXPECT_EQ(load.warnings[1],
            "Warning: f.json: entry 2 (\"acme/b\"): field `name`: the same name as entry 1; "
            "entry skipped");
  // The first spelling stays, since the later one is skipped and does not replace it.
  EXPECT_EQ(names(load).back(), "acme/B");

  // What the file says is quoted, with its controls replaced: one clean line.
  CatalogLoad hostile = embedded_two();
  // The doubled backslashes leave JSON escapes in the text, which the reader decodes into a real
  // escape character and a real line break in the name. The wrong type of is_moe then makes a
  // warning that quotes this name, where each control must appear as U+FFFD, the bytes EF BF BD.
  merge_user_catalog(hostile, "[" + entry("acme/\\u001b[2J\\nX", R"(,"is_moe":"yes")") + "]",
                     "f.json", kToday);
  ASSERT_EQ(hostile.warnings.size(), 1u);
  EXPECT_NE(hostile.warnings[0].find("entry 0 (\"acme/\xEF\xBF\xBD[2J\xEF\xBF\xBDX\")"),
            std::string::npos)
      << hostile.warnings[0];
}

TEST(UserCatalog, TextThatIsNotAnArrayOfEntriesIsOneWarning) {
  // A bare word, an object in place of the array, a stray token between entries and an array cut
  // short. Unlike a fault within one value, broken structure gives up the whole file, even where
  // an entry before it could be read.
  for (const std::string text : {"hello", "{\"name\":1}", "[{\"name\":\"a/b\"} x]", "[1,"}) {
    SCOPED_TRACE(text);
    CatalogLoad load = embedded_two();
    merge_user_catalog(load, text, "f.json", kToday);
    ASSERT_EQ(load.warnings.size(), 1u);
    EXPECT_NE(load.warnings[0].find("not a JSON array of catalog entries"), std::string::npos);
    EXPECT_NE(load.warnings[0].find(" at line 1 column "), std::string::npos) << load.warnings[0];
    // The early return must leave the embedded models untouched.
    EXPECT_EQ(load.models.size(), 2u);
  }
}

TEST(UserCatalog, FileLookupAndWhatAFileThatCannotBeReadGives) {
  testkit::MemoryHost host;
  host.add_dir("/home/u");
  // Each step below adds a variable of higher priority and leaves the lower ones set, so every
  // expected path shows one variable overriding another.
  host.env = {{"HOME", "/home/u"}};
  EXPECT_EQ(user_catalog_path(host), "/home/u/.config/vantor/models.json");
  host.env["XDG_CONFIG_HOME"] = "/home/u/cfg";
  EXPECT_EQ(user_catalog_path(host), "/home/u/cfg/vantor/models.json");
  host.env["VANTOR_CATALOG"] = "/home/u/mine.json";
  EXPECT_EQ(user_catalog_path(host), "/home/u/mine.json");
  host.env["VANTOR_CATALOG"] = "";  // empty is unset
  EXPECT_EQ(user_catalog_path(host), "/home/u/cfg/vantor/models.json");
  testkit::MemoryHost homeless;
  EXPECT_EQ(user_catalog_path(homeless), std::nullopt);

  // The loader takes today from the host's clock, so this must be set before the first load that
  // checks a date.
  host.clock = sys_days{kToday};
  // Every load goes through VANTOR_CATALOG, which outranks the other variables still set above.
  // Calling value() relies on trouble with the user file being a warning and not an error.
  auto load_with = [&](const std::string& path) {
    host.env["VANTOR_CATALOG"] = path;
    return load_catalog_with_user_file(host).value();
  };
  // Counted from the real embedded catalog, so the expectations below hold whatever its size.
  const std::size_t embedded = load_catalog().value().size();

  CatalogLoad missing = load_with("/home/u/absent.json");
  EXPECT_TRUE(missing.warnings.empty());
  EXPECT_FALSE(missing.user_entries);
  EXPECT_EQ(missing.models.size(), embedded);

  // The path names an existing folder, which must be told apart from a missing file: it gives a
  // warning where the missing file gave none.
  CatalogLoad folder = load_with("/home/u");
  ASSERT_EQ(folder.warnings.size(), 1u);
  EXPECT_EQ(folder.warnings[0],
            "Warning: cannot read the catalog file /home/u: not a regular file; file ignored");

  host.add_file("/home/u/theirs.json", "[]");
  // The file exists and holds a valid empty array, so the simulated failure is the only possible
  // cause of the warning.
  host.failing["/home/u/theirs.json"] = std::errc::permission_denied;
  CatalogLoad refused = load_with("/home/u/theirs.json");
  ASSERT_EQ(refused.warnings.size(), 1u);
  EXPECT_EQ(refused.warnings[0],
            "Warning: cannot read the catalog file /home/u/theirs.json: Permission denied; file "
            "ignored");

  // A file over the cap: refused whole, without reading it as a catalog.
  host.add_file("/home/u/big.json",
                "[" + entry("acme/Big") + std::string(kUserCatalogMaxBytes, ' ') + "]");
  // The padding alone is exactly the cap, so the entry and brackets push the file over it. Spaces
  // before the closing bracket are valid JSON, which leaves the size as the only reason to refuse
  // it.
  CatalogLoad huge = load_with("/home/u/big.json");
  ASSERT_EQ(huge.warnings.size(), 1u);
  EXPECT_EQ(huge.warnings[0],
            "Warning: /home/u/big.json: larger than 64 MiB, not a catalog; file ignored");
  EXPECT_EQ(huge.models.size(), embedded);

  // Dates are checked against the host's today.
  host.add_file("/home/u/good.json", "[" + entry("acme/Widget-7B") + "," +
                                         entry("acme/Later", R"(,"release_date":"2026-12-16")") +
                                         "]");
  // Only acme/Later is dropped, being dated one day after the host's today, so the catalog grows
  // by one. The count also relies on the embedded catalog having no acme/Widget-7B of its own.
  CatalogLoad added = load_with("/home/u/good.json");
  ASSERT_EQ(added.warnings.size(), 1u);
  EXPECT_NE(added.warnings[0].find("entry 1 (\"acme/Later\"): field `release_date`: in the future"),
            std::string::npos)
      << added.warnings[0];
  EXPECT_EQ(added.models.size(), embedded + 1);
  EXPECT_EQ(added.models.back().name, "acme/Widget-7B");
}

// add-model's write goes through the host: into a new folder, and merged
// into what the file holds under the lock.
TEST(UserCatalog, AddingMergesIntoTheFileUnderItsLock) {
  testkit::MemoryHost host;
  // Only the home folder exists, so the first add has to create .config/vantor before it can
  // write.
  host.add_dir("/home/u");
  CatalogModel m = entry_to_add("acme/A");
  const std::string path = "/home/u/.config/vantor/models.json";
  ASSERT_TRUE(add_to_user_catalog(host, path, m));
  m.name = "acme/B";
  // The first add met a missing file; this one must read what that add wrote and keep it, hence
  // two entries below.
  ASSERT_TRUE(add_to_user_catalog(host, path, m));
  EXPECT_EQ(nlohmann::json::parse(host.files.at(path)).size(), 2u);
  // The lock file stays behind after the writes; that held is empty shows the lock itself was
  // released.
  EXPECT_TRUE(host.files.count(path + ".lock"));
  EXPECT_TRUE(host.held.empty());

  // Text that does not parse is refused inside the merge step, so the message carries the "cannot
  // add to" prefix and the old content must survive.
  host.add_file("/home/u/notes.json", "not a catalog");
  auto refused = add_to_user_catalog(host, "/home/u/notes.json", m);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message().rfind("cannot add to /home/u/notes.json: ", 0), 0u)
      << refused.message();
  EXPECT_EQ(host.files.at("/home/u/notes.json"), "not a catalog");

  // Here the folder can't be made, so the error comes from the file update itself and has no
  // "cannot add to" prefix.
  host.failing["/home/u/ro"] = std::errc::read_only_file_system;
  EXPECT_EQ(add_to_user_catalog(host, "/home/u/ro/models.json", m).message(),
            "cannot create /home/u/ro: Read-only file system");
}

// The reader and add-model agree: a leading byte order mark (as some editors
// write one) is ignored by both; a key twice in one object makes the reader
// skip the entry, and add-model refuses to rewrite the file rather than keep
// one of the values.
TEST(UserCatalog, ReaderAndAddModelAgreeOnByteOrderMarksAndRepeatedKeys) {
  const std::string bom = "\xEF\xBB\xBF";
  CatalogLoad read = embedded_two();
  merge_user_catalog(read, bom + "[" + entry("acme/A") + "]", "f.json", kToday);
  EXPECT_TRUE(read.warnings.empty()) << read.warnings[0];
  EXPECT_EQ(names(read).back(), "acme/A");

  // Starts from a model that has been through the reader, so the write and the second read below
  // make a full round trip.
  CatalogModel added = read.models.back();
  added.name = "acme/B";
  // add_to_user_catalog strips the mark before it gets here; calling catalog_file_with directly
  // shows that it copes with the mark on its own as well.
  auto written = catalog_file_with(bom + "[" + entry("acme/A") + "]", added);
  ASSERT_TRUE(written) << written.message();
  CatalogLoad again = embedded_two();
  // Read into a fresh catalog, so that acme/A and acme/B are both new names and appear in file
  // order after the two embedded ones.
  merge_user_catalog(again, *written, "f.json", kToday);
  EXPECT_TRUE(again.warnings.empty());
  EXPECT_EQ(names(again), (std::vector<std::string>{"meta-llama/Llama-3.1-8B", "Qwen/Qwen2.5-7B",
                                                    "acme/A", "acme/B"}));

  struct Case {
    std::string file;
    std::string refusal;
  };
  // The first two cases repeat a key that entry() already writes. The last hides the repeat in an
  // object nested under gguf_sources, so checking the entry's own keys would not be enough.
  const Case cases[] = {
      {"[" + entry("acme/A", R"(,"min_ram_gb":99)") + "]",
       "entry 0: the key `min_ram_gb` appears twice in one object"},
      {"[" + entry("acme/A") + "," + entry("acme/C", R"(,"name":"acme/B")") + "]",
       "entry 1: the key `name` appears twice in one object"},
      {"[" + entry("acme/A", R"(,"gguf_sources":[{"repo":"a/b","repo":"c/d","provider":"x"}])") +
           "]",
       "entry 0: the key `repo` appears twice in one object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CatalogLoad load = embedded_two();
    merge_user_catalog(load, c.file, "f.json", kToday);
    EXPECT_EQ(load.warnings.size(), 1u);  // the reader skips the entry
    // Rewriting would have to pick one of the two values and lose the other, so the refusal must
    // come even though the entry being added is itself fine.
    auto refused = catalog_file_with(c.file, added);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message().rfind(c.refusal, 0), 0u) << refused.message();
  }
}

// add-model's write: a FIFO or a folder at the catalog's place is refused
// at once and left as it is; a linked catalog keeps its link.
TEST(UserCatalog, AddingWritesOnlyIntoARegularFileAndKeepsALink) {
  testkit::TempDir dir;
  CatalogModel m = entry_to_add("acme/A");
  const std::string fifo = dir.path + "/fifo.json";
  // Opening a FIFO for reading normally waits for a writer, and there is none here. If the write
  // path opened it that way, this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto refused = add_to_user_catalog(system_host(), fifo, m);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "cannot add to " + fifo + ": not a regular file");

  const std::string real = dir.path + "/dotfiles/models.json";
  std::filesystem::create_directories(dir.path + "/dotfiles");
  std::filesystem::create_directories(dir.path + "/config");
  // The target does not exist yet, so the link dangles and the first add has to create the file at
  // the far end of it.
  std::filesystem::create_symlink(real, dir.path + "/config/models.json");
  ASSERT_TRUE(add_to_user_catalog(system_host(), dir.path + "/config/models.json", m));
  m.name = "acme/B";
  ASSERT_TRUE(add_to_user_catalog(system_host(), dir.path + "/config/models.json", m));
  // Renaming a new file over the link's own path would have replaced the link with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path + "/config/models.json"));
  // Reading the target and not the link proves that both entries reached the real file.
  std::ifstream in(real);
  EXPECT_EQ(nlohmann::json::parse(in).size(), 2u);
}

TEST(CatalogChecks, TheEmbeddedCatalogPassesTheChecksAUserEntryMeets) {
  // Uses the real clock, unlike the tests above, so an embedded entry with a release date still to
  // come fails here until that day.
  const auto today = year_month_day{floor<days>(system_clock::now())};
  for (const auto& m : load_catalog().value()) {
    auto fault = check_catalog_entry(m, today);
    // fault is dereferenced only when the expectation fails, which is exactly when it holds a
    // value.
    EXPECT_FALSE(fault) << m.name << ": " << fault->field << ": " << fault->why;
  }
}

}  // namespace
}  // namespace vantor
