// The command line as a user meets it: statuses, help, listings.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using e2e::run_vantor;

TEST(CliEndToEnd, VersionAndHelpExitZero) {
  auto v = run_vantor({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "vantor 0.7.2\n");
  EXPECT_EQ(run_vantor({"--version"}).out, "vantor 0.7.2\n");
  for (auto args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"fit", "--help"}, {"search", "-h"}}) {
    auto r = run_vantor(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.out.find("Usage: vantor"), std::string::npos) << args[0];
    EXPECT_TRUE(r.err.empty());
  }
}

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
  auto doc = nlohmann::ordered_json::parse(r.out);
  ASSERT_TRUE(doc.is_array());
  ASSERT_FALSE(doc.empty());
  const std::vector<std::string> keys = {"name",
                                         "provider",
                                         "parameter_count",
                                         "parameters_raw",
                                         "min_ram_gb",
                                         "recommended_ram_gb",
                                         "min_vram_gb",
                                         "quantization",
                                         "context_length",
                                         "use_case",
                                         "is_moe",
                                         "num_experts",
                                         "active_experts",
                                         "active_parameters",
                                         "release_date",
                                         "gguf_sources",
                                         "capabilities",
                                         "format"};
  for (const auto& model : doc) {
    std::vector<std::string> got;
    for (auto it = model.begin(); it != model.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys) << model["name"];
  }
  // The global flag is also accepted before the subcommand.
  EXPECT_EQ(run_vantor({"--json", "list"}).out, r.out);
}

TEST(CliEndToEnd, SearchPrintsTableOrYellowLine) {
  auto hit = run_vantor({"search", "qwen"});
  EXPECT_EQ(hit.status, 0);
  EXPECT_NE(hit.out.find("=== 'qwen' 的搜索结果 ==="), std::string::npos);
  EXPECT_NE(hit.out.find("╭"), std::string::npos);
  EXPECT_NE(hit.out.find("│ 状态 │ 模型"), std::string::npos);

  e2e::RunOptions color;
  color.env["CLICOLOR_FORCE"] = "1";
  auto miss = run_vantor({"search", "zzzz"}, color);
  EXPECT_EQ(miss.status, 0);
  EXPECT_EQ(miss.out, "\n\x1b[33m未找到匹配 'zzzz' 的模型\x1b[0m\n");

  e2e::RunOptions no_color;
  no_color.env["NO_COLOR"] = "1";
  no_color.env["CLICOLOR_FORCE"] = "1";
  EXPECT_EQ(run_vantor({"search", "zzzz"}, no_color).out, "\n未找到匹配 'zzzz' 的模型\n");
}

TEST(CliEndToEnd, ListingsNeverDetectHardware) {
  e2e::TempDir dir;
  std::string marker = dir.path + "/probes";
  e2e::RunOptions opts;
  opts.path_prepend = {e2e::fixtures_dir() + "/tripwire"};
  opts.env["VANTOR_TRIPWIRE"] = marker;
  for (auto args :
       std::vector<std::vector<std::string>>{{"list"}, {"list", "--json"}, {"search", "llama"}}) {
    EXPECT_EQ(run_vantor(args, opts).status, 0);
  }
  std::ifstream probes(marker);
  std::string ran((std::istreambuf_iterator<char>(probes)), {});
  EXPECT_TRUE(ran.empty()) << "probes ran: " << ran;
}

TEST(CliEndToEnd, ContextLengthVariableWarnsOnBadValues) {
  struct Case {
    const char* value;
    bool warns;
  };
  for (auto c :
       {Case{"", true}, Case{"   ", true}, Case{"0", true}, Case{"-1", true}, Case{"8k", true},
        Case{"99999999999", true}, Case{" 8192 ", false}, Case{"+8192", false}}) {
    e2e::RunOptions opts;
    opts.env["OLLAMA_CONTEXT_LENGTH"] = c.value;
    auto r = run_vantor({"search", "zzzz"}, opts);
    EXPECT_EQ(r.status, 0);
    std::string expected = std::string("Warning: could not parse OLLAMA_CONTEXT_LENGTH='") +
                           c.value + "'. Expected a positive integer.\n";
    EXPECT_EQ(r.err, c.warns ? expected : "") << "'" << c.value << "'";
  }
  // --max-context given: the variable is not read at all.
  e2e::RunOptions opts;
  opts.env["OLLAMA_CONTEXT_LENGTH"] = "8k";
  EXPECT_EQ(run_vantor({"--max-context", "0", "search", "zzzz"}, opts).err, "");
}

}  // namespace

// Output that cannot be written is a failure of the command, whatever the
// command: a full device, a closed stream, a reader that went away.
TEST(CliEndToEnd, UnwritableOutputFailsWithOneLine) {
  const std::vector<std::vector<std::string>> commands = {{"list", "--json"},
                                                          {"list"},
                                                          {"search", "qwen"},
                                                          {"-V"},
                                                          {"--help"},
                                                          {"system", "--json"},
                                                          {"fit", "--json", "-n", "1"},
                                                          {"recommend", "-n", "1"}};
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
    std::vector<std::string> shell = {"-c", "exec \"$@\" >/dev/full", "sh", vantor};
    shell.insert(shell.end(), command.begin(), command.end());
    std::vector<std::string> closed = {"-c", "exec \"$@\" >&-", "sh", vantor};
    closed.insert(closed.end(), command.begin(), command.end());
    std::vector<std::string> piped = {"-c", closed_pipe, vantor};
    piped.insert(piped.end(), command.begin(), command.end());
    for (const auto& [program, args] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"sh", shell}, {"sh", closed}, {"python3", piped}}) {
      auto r = e2e::run_program(program, args);
      EXPECT_EQ(r.status, 1) << program << line << " " << args[1];
      EXPECT_EQ(r.err, "Error: failed to write to standard output\n") << program << line;
    }
  }
}
