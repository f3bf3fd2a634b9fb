// The command line as a user meets it: statuses, help, listings.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "e2e_support.hpp"
#include "gguf_shapes.hpp"

namespace {

using e2e::run_vantor;

// The version is compared as the whole of stdout, so a version bump has to change both literals
// here. Help is only searched for its usage line, because its text differs per command.
TEST(CliEndToEnd, VersionAndHelpExitZero) {
  auto v = run_vantor({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "vantor 0.7.2\n");
  EXPECT_EQ(run_vantor({"--version"}).out, "vantor 0.7.2\n");
  // Help must win over a missing argument: "search -h" succeeds although a bare "search" is a
  // parser error in the next test.
  for (auto args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"fit", "--help"}, {"search", "-h"}}) {
    auto r = run_vantor(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out.find("Usage: vantor"), std::string::npos) << args[0];
    EXPECT_TRUE(r.err.empty());
  }
}

// Status 2 is kept for command lines that do not parse; commands that parse and then fail give 1
// in the tests below. The rows cover an unknown option, missing arguments, wrong case, and numbers
// out of range: 4294967296 is one more than the largest value --max-context takes. --memory stands
// after the subcommand here, whereas the query test below passes it in front.
TEST(CliEndToEnd, ParserErrorsExitTwoOnStderr) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"search"},
      {"--sort", "Score", "fit"},
      {"fit", "--memory", "24G"},
      {"--limit", "-1", "list"},
      {"--max-context", "4294967296", "list"},
      {"plan", "llama"},
      {"recommend", "--limit", "x"},
  };
  for (const auto& args : cases) {
    auto r = run_vantor(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_TRUE(r.out.empty()) << args[0];
    EXPECT_NE(r.err.find("Usage: vantor"), std::string::npos) << args[0] << ": " << r.err;
  }
}

TEST(CliEndToEnd, ListJsonHasEveryKeyInOrder) {
  auto r = run_vantor({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  // ordered_json keeps the keys as they stand in the text; plain nlohmann::json would sort them
  // and the order check would mean nothing.
  auto doc = nlohmann::ordered_json::parse(r.out);
  ASSERT_TRUE(doc.is_array());
  ASSERT_FALSE(doc.empty());
  // The record form's keys, from the catalog's field list, and after them
  // the extra ones an entry has.
  std::vector<std::string> keys, extra;
// The include expands this macro once per catalog field, and #form turns the field's form into
// text to compare. Fields of form Record are collected in keys, those of form Extra in extra, both
// in the order of the list; a field of another form lands in neither.
#define VANTOR_CATALOG_FIELD(member, Type, presence, check, form)      \
  if (std::string_view(#form) == "Record") keys.emplace_back(#member); \
  if (std::string_view(#form) == "Extra") extra.emplace_back(#member);
#include "models/catalog_fields.def"
  // Pins the number of Record fields, so adding or removing one means changing this count as well.
  ASSERT_EQ(keys.size(), 18u);
  std::size_t with_extra = 0;
  for (const auto& model : doc) {
    // want starts as the record keys and gains just the extras this model has, in field-list
    // order. A model with one extra must therefore print 19 keys, the extra one last.
    std::vector<std::string> got, want = keys;
    for (auto it = model.begin(); it != model.end(); ++it) got.push_back(it.key());
    for (const auto& key : extra)
      if (model.contains(key)) want.push_back(key);
    with_extra += want.size() > keys.size();
    EXPECT_EQ(got, want) << model["name"];
  }
  // Without at least one such model the loop would pass while never checking where extra keys go.
  EXPECT_GT(with_extra, 0u);
  // The global flag is also accepted before the subcommand.
  EXPECT_EQ(run_vantor({"--json", "list"}).out, r.out);
}

// The catalog generator takes its key order from the same field list: the
// document it would write now is the one compiled in.
TEST(CliEndToEnd, CatalogDocumentIsWhatTheGeneratorWrites) {
  // The script comes from the source tree and needs python3 on PATH. A nonzero status fails the
  // test, with the script's stderr as the message.
  auto r = e2e::run_program(
      "python3", {std::string(VANTOR_SOURCE_DIR) + "/scripts/catalog/generate.py", "--check"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CliEndToEnd, SearchPrintsTableOrYellowLine) {
  auto hit = run_vantor({"search", "qwen"});
  EXPECT_EQ(hit.status, 0);
  EXPECT_NE(hit.out.find("=== 'qwen' 的搜索结果 ==="), std::string::npos);
  EXPECT_NE(hit.out.find("╭"), std::string::npos);
  EXPECT_NE(hit.out.find("│ 状态 │ 模型"), std::string::npos);

  // The output is captured rather than shown on a terminal, so colour has to be forced. The escape
  // codes wrap the sentence only; both newlines stay outside them. A search without a match still
  // exits 0.
  e2e::RunOptions color;
  color.env["CLICOLOR_FORCE"] = "1";
  auto miss = run_vantor({"search", "zzzz"}, color);
  EXPECT_EQ(miss.status, 0);
  EXPECT_EQ(miss.out, "\n\x1b[33m未找到匹配 'zzzz' 的模型\x1b[0m\n");

  // With both variables set, NO_COLOR wins over CLICOLOR_FORCE.
  e2e::RunOptions no_color;
  no_color.env["NO_COLOR"] = "1";
  no_color.env["CLICOLOR_FORCE"] = "1";
  EXPECT_EQ(run_vantor({"search", "zzzz"}, no_color).out, "\n未找到匹配 'zzzz' 的模型\n");
}

TEST(CliEndToEnd, ListingsNeverDetectHardware) {
  e2e::TempDir dir;
  std::string marker = dir.path + "/probes";
  e2e::RunOptions opts;
  // The tripwire directory is put in front of PATH, so its programs are found before the real ones
  // of the same name. All three commands share one marker, which is why a single read after the
  // loop is enough.
  opts.path_prepend = {e2e::fixtures_dir() + "/tripwire"};
  opts.env["VANTOR_TRIPWIRE"] = marker;
  for (auto args :
       std::vector<std::vector<std::string>>{{"list"}, {"list", "--json"}, {"search", "llama"}}) {
    EXPECT_EQ(run_vantor(args, opts).status, 0);
  }
  // When nothing ran, the marker does not exist; the stream then fails to open and reads as empty,
  // which is the passing case.
  std::ifstream probes(marker);
  std::string ran((std::istreambuf_iterator<char>(probes)), {});
  EXPECT_TRUE(ran.empty()) << "probes ran: " << ran;
}

TEST(CliEndToEnd, ContextLengthVariableWarnsOnBadValues) {
  struct Case {
    const char* value;
    bool warns;
  };
  // Blanks around the number and a leading plus are accepted, but zero, signs that make it
  // negative, unit suffixes and values too large are not. An empty variable counts as set and bad,
  // not as absent.
  for (auto c :
       {Case{"", true}, Case{"   ", true}, Case{"0", true}, Case{"-1", true}, Case{"8k", true},
        Case{"99999999999", true}, Case{" 8192 ", false}, Case{"+8192", false}}) {
    e2e::RunOptions opts;
    opts.env["OLLAMA_CONTEXT_LENGTH"] = c.value;
    auto r = run_vantor({"search", "zzzz"}, opts);
    EXPECT_EQ(r.status, 0);
    // The value is echoed untrimmed, so three blanks appear as three blanks between the quotes.
    // Comparing all of stderr also proves that the warning comes once.
    std::string expected = std::string("Warning: could not parse OLLAMA_CONTEXT_LENGTH='") +
                           c.value + "'. Expected a positive integer.\n";
    EXPECT_EQ(r.err, c.warns ? expected : "") << "'" << c.value << "'";
  }
  // --max-context given: the variable is not read at all.
  e2e::RunOptions opts;
  // "8k" warns in the table above, so an empty stderr here can only come from the option. The
  // option accepts 0, a value the variable is warned about.
  opts.env["OLLAMA_CONTEXT_LENGTH"] = "8k";
  EXPECT_EQ(run_vantor({"--max-context", "0", "search", "zzzz"}, opts).err, "");
}

}  // namespace

// Output that cannot be written is a failure of the command, whatever the
// command: a full device, a closed stream, a reader that went away.
TEST(CliEndToEnd, UnwritableOutputFailsWithOneLine) {
  e2e::TempDir bin;
  vantor::testkit::write_script(bin.path + "/llama-cli", "exit 0\n");
  const std::string weights = bin.path + "/weights.gguf";
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // any command opens it. One byte is enough for "run", while "inspect" gets a complete model file
  // from the shape writer.
  std::ofstream(weights) << "x";
  const std::string model = bin.path + "/qwen.gguf";
  vantor::testkit::shape_writer(vantor::testkit::qwen25_7b()).write(model);
  e2e::RunOptions opts;
  opts.path_prepend = {bin.path};
  opts.env["HF_ENDPOINT"] = "http://127.0.0.1:9";  // never reached: the first line fails
  // Each command is expected to stop at its failed write, including "serve", which would otherwise
  // keep the test waiting. Port 0 lets the system pick a free port.
  const std::vector<std::vector<std::string>> commands = {
      {"list", "--json"},
      {"list"},
      {"search", "qwen"},
      {"-V"},
      {"--help"},
      {"fit", "-h"},
      {"system", "--json"},
      {"system"},
      {"fit", "--json", "-n", "1"},
      {"--cli", "-n", "1"},
      {"recommend", "-n", "1"},
      {"info", "gemma-2-9b-it"},
      {"info", "gemma-2-9b-it", "--json"},
      {"info", "gemma-2-9b"},
      {"diff", "--json"},
      {"diff"},
      {"plan", "gemma-2-9b-it", "--context", "4096", "--json"},
      {"plan", "gemma-2-9b-it", "--context", "4096"},
      {"hf-search", "qwen"},
      {"download", "org/model-GGUF", "--list"},
      {"run", weights},
      {"serve", "--host", "127.0.0.1", "--port", "0"},
      {"labels"},
      {"labels", "--json"},
      {"inspect", model},
      {"inspect", model, "--json"},
  };
  // A pipe whose reader is already gone, with SIGPIPE ignored as Python leaves
  // it for its children: the write fails with EPIPE instead of killing us.
  const std::string closed_pipe =
      "import os, subprocess, sys\n"
      "r, w = os.pipe()\n"
      "os.close(r)\n"
      "sys.exit(subprocess.call(sys.argv[1:], stdout=w, restore_signals=False))\n";
  const std::string vantor = VANTOR_BINARY;
  for (const auto& command : commands) {
    std::string line;
    for (const auto& a : command) line += " " + a;
    // After -c and the script, sh takes the next word as $0, so the extra "sh" fills that place
    // and "$@" starts at vantor. For list --json the shell runs: exec vantor list --json
    // >/dev/full, where every write fails for lack of space.
    std::vector<std::string> shell = {"-c", "exec \"$@\" >/dev/full", "sh", vantor};
    shell.insert(shell.end(), command.begin(), command.end());
    // Here descriptor 1 does not exist when vantor starts. The system hands out the lowest free
    // number, so a file vantor opens could become its standard output unless that is guarded
    // against.
    std::vector<std::string> closed = {"-c", "exec \"$@\" >&-", "sh", vantor};
    closed.insert(closed.end(), command.begin(), command.end());
    // Python needs no filler word: sys.argv[0] is "-c" and sys.argv[1:] begins with vantor. If
    // SIGPIPE did kill the child, subprocess.call would return a negative number and the status
    // check would fail.
    std::vector<std::string> piped = {"-c", closed_pipe, vantor};
    piped.insert(piped.end(), command.begin(), command.end());
    for (const auto& [program, args] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"sh", shell}, {"sh", closed}, {"python3", piped}}) {
      auto r = e2e::run_program(program, args, opts);
      EXPECT_EQ(r.status, 1) << program << line << " " << args[1];
      // The whole of stderr is compared, so repeated write failures must still give one line and
      // no other message may join it.
      EXPECT_EQ(r.err, "Error: failed to write to standard output\n") << program << line;
    }
  }
}

namespace {

std::string usage_error(const std::string& message, const std::string& usage) {
  return "error: " + message + "\n\n" + usage + "\n\nFor more information, try '--help'.\n";
}

// Number options take decimal text only, and parser messages name the fault
// with the usage of the command the faulty option belongs to.
TEST(CliEndToEnd, ArgumentErrorsAsThePersonTypedThem) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string top = "Usage: vantor [OPTIONS] [COMMAND]";
  const std::string plan = "Usage: vantor plan [OPTIONS] <MODEL>";
  const std::string download = "Usage: vantor download [OPTIONS] <MODEL>";
  const std::string decimal = ": expected a decimal number";
  // 0x10, inf and nan are forms that strtod accepts, so they show that the options are stricter
  // than the C library. Blanks are refused too, unlike in OLLAMA_CONTEXT_LENGTH. An option given
  // before the subcommand is reported with the top-level usage, and the repeated -n is named by
  // its long form.
  for (const auto& c : std::vector<Case>{
           {{"plan", "llama", "--context", "1", "--target-tps", "0x10"},
            usage_error("--target-tps: invalid value '0x10'" + decimal, plan)},
           {{"plan", "llama", "--context", "1", "--target-tps", "inf"},
            usage_error("--target-tps: invalid value 'inf'" + decimal, plan)},
           {{"plan", "llama", "--context", "1", "--target-tps", " 5"},
            usage_error("--target-tps: invalid value ' 5'" + decimal, plan)},
           {{"plan", "llama", "--context", "1", "--target-tps", "5 "},
            usage_error("--target-tps: invalid value '5 '" + decimal, plan)},
           {{"download", "llama", "--budget", "0x10"},
            usage_error("--budget: invalid value '0x10'" + decimal, download)},
           {{"download", "llama", "--budget", "nan"},
            usage_error("--budget: invalid value 'nan'" + decimal, download)},
           {{"--sort", "Score", "fit"},
            usage_error("--sort: invalid value 'Score' [possible values: score, tps, params, mem, "
                        "ctx, date, use]",
                        top)},
           {{"--max-context", "x", "fit", "--json"},
            usage_error(
                "--max-context: invalid value 'x': expected an integer from 0 to 4294967295", top)},
           {{"diff", "a", "b", "c", "d"},
            usage_error("The following arguments were not expected: c d",
                        "Usage: vantor diff [OPTIONS] [MODEL_A] [MODEL_B]")},
           {{"fit", "-n", "1", "-n", "2"},
            usage_error("the argument '--limit <LIMIT>' cannot be used multiple times",
                        "Usage: vantor fit [OPTIONS]")},
       }) {
    auto r = run_vantor(c.args);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }
}

// Queries are lower-cased by the full Unicode rules (İ keeps its dot, so it
// does not stand for every i), and text that is not UTF-8 is echoed by search
// and info alike.
TEST(CliEndToEnd, QueriesAreLowerCasedAndEchoedAlike) {
  e2e::RunOptions plain;
  plain.env["NO_COLOR"] = "1";
  // U+0130 lower-cases to i plus a combining dot; if the dot were lost, the query would be a plain
  // i and match many models instead of none. The second literal is split because \xff would
  // otherwise take the following e as another hex digit.
  for (const std::string& query : {std::string("\u0130"), std::string("qw\xff"
                                                                      "en")}) {
    const std::string line = "\n未找到匹配 '" + query + "' 的模型\n";
    auto search = run_vantor({"search", query}, plain);
    EXPECT_EQ(search.status, 0);
    EXPECT_EQ(search.out, line);
    auto info = run_vantor({"--memory", "2T", "info", query}, plain);
    // The line is the same as for search, but info needs its model and so exits 1.
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, line);
    EXPECT_EQ(info.err, "");
    auto json = run_vantor({"--memory", "2T", "info", query, "--json"}, plain);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "");
    // With --json the message moves to stderr without its leading newline, and stdout stays empty
    // so that a reader never gets text that is not JSON.
    EXPECT_EQ(json.err, line.substr(1));
  }
}

// Shell-like words of one example line: blanks separate, double quotes group.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // in_word is kept apart from word.empty() so that "" yields an empty word. Quotes may also open
  // inside a word: x"y z" becomes the single word xy z.
  bool quoted = false, in_word = false;
  for (char ch : line) {
    if (ch == '"') {
      quoted = !quoted;
      in_word = true;
      continue;
    }
    if (ch == ' ' && !quoted) {
      // Runs of blanks, and those at the start of a line, add no empty words.
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    word += ch;
    in_word = true;
  }
  if (in_word) words.push_back(word);
  return words;
}

// Every key of every object in a document, at any depth.
void collect_keys(const nlohmann::json& j, std::set<std::string>& keys) {
  if (j.is_object())
    for (const auto& [k, v] : j.items()) {
      keys.insert(k);
      collect_keys(v, keys);
    }
  if (j.is_array())
    for (const auto& e : j) collect_keys(e, keys);
}

// The AGENT USAGE examples of every JSON command run on the shipped catalog,
// and every field its help lists is a key of the documents they print.
TEST(CliEndToEnd, AgentUsageExamplesRunAndListRealFields) {
  e2e::TempDir empty;
  e2e::RunOptions no_probes;
  // PATH is replaced, not extended, so a lookup of an external tool finds nothing and the examples
  // do not depend on what the machine has installed.
  no_probes.env["PATH"] = empty.path;
  for (const char* command : {"system", "list", "fit", "info", "diff", "plan", "recommend"}) {
    SCOPED_TRACE(command);
    const std::string help = run_vantor({command, "--help"}).out;
    const auto usage = help.find("AGENT USAGE:\n");
    // If the heading is missing, usage is npos and this search returns npos as well, so both can
    // be computed before they are asserted.
    const auto fields = help.find("ields", usage);  // "fields:" or "Fields:"
    ASSERT_NE(usage, std::string::npos);
    ASSERT_NE(fields, std::string::npos);
    std::set<std::string> keys;
    std::size_t examples = 0;
    std::istringstream lines(help.substr(usage, fields - usage));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  vantor ", 0) != 0) continue;
      auto args = words_of(line);
      // Drops the program name: "  vantor list --json" leaves list and --json for run_vantor.
      args.erase(args.begin());
      auto r = run_vantor(args, no_probes);
      ++examples;
      EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
      // accept() does not throw, so bad output ends the test with its first 300 characters instead
      // of an exception from parse().
      ASSERT_TRUE(nlohmann::json::accept(r.out)) << line << "\n" << r.out.substr(0, 300);
      // Keys add up over all examples of a command, so a listed field needs to occur in only one
      // of their documents.
      collect_keys(nlohmann::json::parse(r.out), keys);
    }
    EXPECT_GT(examples, 0u);
    // The field list: after the colon, within the outer braces when it has any.
    std::string listed = help.substr(help.find(':', fields) + 1);
    // The list ends at the first blank line, or at the end of the help when there is none.
    listed = listed.substr(0, listed.find("\n\n"));
    if (auto open = listed.find_first_of("{["); open != std::string::npos)
      listed = listed.substr(open, listed.find_last_of("}]") - open + 1);
    std::size_t named = 0;
    for (std::size_t i = 0; i < listed.size();) {
      // Whatever is not a lower-case letter separates names. The cast matters because islower is
      // undefined for negative char values, which bytes of non-ASCII text can be.
      if (!std::islower(static_cast<unsigned char>(listed[i]))) {
        ++i;
        continue;
      }
      // In "{total_ram_gb, x}" the scan starts at 1 and stops at the comma at 13, giving the 12
      // letters of total_ram_gb. A name that runs to the end gives npos, and substr then takes the
      // rest.
      std::size_t end = listed.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", i);
      std::string field = listed.substr(i, end == std::string::npos ? end : end - i);
      EXPECT_TRUE(keys.count(field)) << "listed but not in the document: " << field;
      ++named;
      i = end == std::string::npos ? listed.size() : end;
    }
    // Guards against a help text whose list was cut down to almost nothing, which would pass the
    // loop without checking much.
    EXPECT_GT(named, 3u);
  }
}

}  // namespace
