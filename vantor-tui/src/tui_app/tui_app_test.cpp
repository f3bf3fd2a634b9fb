/*
 * Drives the state functions of the interface directly, without drawing a frame, against scripted
 * providers that stand in for Ollama, MLX, llama.cpp and the hub. Most tests write public fields
 * of the state and then call apply_filters() or resort(), because a bare field write leaves the
 * row list as it was. Rows are compared by model name, since both a row and a fit index change
 * meaning when the list is filtered or sorted. Work that runs in the background has to be settled
 * before its effects can be checked.
 */
#include "tui_app/tui_app.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "themes/theme_file.hpp"
#include "transfer_support.hpp"
#include "tui_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

// Rows of the small catalog on the 24 GB test machine, in score order.
const Names kAllShown = {
    "gamma/Seer-11B",      "beta/Thinker-14B", "alpha/Chatter-4B",  "beta/Coder-7B",
    "beta/Small-Coder-3B", "gamma/Embed-1B",   "alpha/Tiny-1B",     "alpha/Middle-24B",
    "gamma/Huge-72B",      "beta/Large-32B",   "alpha/Giant-1000B",
};

// GoogleTest builds a new fixture for each test, so a test may change the state and the script
// freely without affecting the next one.
class TuiAppTest : public ::testing::Test {
 protected:
  // Must stay above `app`: members are initialized in declaration order, and make_app() takes this
  // pointer. The test keeps it to change what the providers answer and to read which calls they
  // got.
  std::shared_ptr<ScriptedProviders> fake = std::make_shared<ScriptedProviders>();
  TuiApp app = make_app(fake);
};

TEST_F(TuiAppTest, ConstructionBuildsRankedFitsAndFilterLists) {
  // Two different ways of not being shown: one model is dropped before it becomes a fit, while
  // another stays among the 12 fits and is only filtered out, which leaves the 11 rows of
  // kAllShown.
  EXPECT_EQ(app.hidden_count, 1u);  // the MLX build on a CUDA machine
  EXPECT_EQ(app.fits.size(), 12u);
  EXPECT_EQ(shown_names(app), kAllShown);  // the name that mentions MLX is filtered out
  EXPECT_EQ(app.filters.providers.values, (Names{"Alpha", "Beta", "Gamma"}));
  // The filter tests below address boxes by position in these lists, for example 2 for Q6_K, so a
  // change of order or content here moves what they select.
  EXPECT_EQ(app.filters.quants.values, (Names{"Q4_K_M", "Q5_K_M", "Q6_K", "Q8_0"}));
  EXPECT_EQ(app.filters.use_cases.values,
            (std::vector<UseCase>{UseCase::General, UseCase::Coding, UseCase::Reasoning,
                                  UseCase::Chat, UseCase::Multimodal, UseCase::Embedding}));
  EXPECT_EQ(app.filters.run_modes.labels, (Names{"GPU", "MoE", "CPU+GPU", "CPU"}));
  EXPECT_EQ(app.filters.param_buckets.values,
            (Names{"<3B", "3-7B", "7-14B", "14-30B", "30-70B", "70B+"}));
  for (Popup p : {Popup::Provider, Popup::UseCase, Popup::Capability, Popup::Quant, Popup::RunMode,
                  Popup::Params}) {
    // `checked` runs parallel to `labels`; a popup box and its label share one index, so the two
    // sizes must agree.
    const Checklist& list = checklist_of(app, p);
    EXPECT_TRUE(list.all_checked());
    EXPECT_EQ(list.checked.size(), list.labels.size());
  }
  EXPECT_EQ(app.filters.capabilities.labels, (Names{"视觉", "工具调用"}));
  EXPECT_EQ(app.column_cursor, 2u);
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_EQ(app.theme, Theme::Default);
  // Results reach the state only through poll_background(), so names stay pending here even if
  // their jobs have already finished.
  EXPECT_FALSE(app.background.availability_pending.empty());  // the first checks started at once
}

TEST(TuiAppConstruction, InstalledFlagsRuntimeFieldsAndTheme) {
  std::vector<CatalogModel> catalog = {
      dense_model("Qwen/Qwen3-8B", 8.0), dense_model("org/Some-Model-7B", 7.0),
      dense_model("org/Other-Model-3B", 3.0), dense_model("org/Absent-2B", 2.0)};
  // Each list accounts for a different model: this tag matches the Ollama entry,
  // "some-model-7b-4bit" the MLX one and "other-model-3b" the GGUF one. Absent-2B is in none of
  // them.
  catalog[0].ollama_tag = "qwen3:8b";
  RuntimeStatus rt = no_runtimes();
  rt.ollama_installed = {"qwen3:8b"};
  // The server did not answer although a name is listed. The installed flag goes by the lists
  // alone, so the Qwen model still counts as installed while ollama_available is false.
  rt.ollama_answered = false;
  rt.ollama_program = true;
  rt.ollama_model_count = 1;
  rt.mlx_installed = {"some-model-7b-4bit"};
  rt.gguf_installed = {"other-model-3b", "qwen3-8b-q4_k_m", "qwen3-8b"};
  // Deliberately not the size of the name set, which is 3: the state has to carry this count over
  // instead of counting names.
  rt.gguf_count = 4;
  rt.llamacpp_available = true;
  TempDir dir;
  std::string theme_path = dir.path + "/theme";
  // Has to be saved before the state is built, because the theme is read once during construction.
  // Gruvbox differs from the default, so a load that silently failed would show.
  save_theme(Theme::Gruvbox, theme_path);

  TuiApp app =
      make_app(std::make_shared<ScriptedProviders>(), rt, catalog, test_machine(), theme_path);
  std::map<std::string, bool> installed;
  for (const FitResult& f : app.fits) installed[f.model->name] = f.installed;
  EXPECT_EQ(installed, (std::map<std::string, bool>{{"Qwen/Qwen3-8B", true},
                                                    {"org/Some-Model-7B", true},
                                                    {"org/Other-Model-3B", true},
                                                    {"org/Absent-2B", false}}));
  // This is the test's own record, not the one the fits point to; the answer comes from the
  // record's names and tag, not from its address.
  InstalledBy qwen = installed_by(app, catalog[0]);
  EXPECT_TRUE(qwen.ollama && qwen.gguf && !qwen.mlx);
  EXPECT_FALSE(app.runtimes.ollama_available);
  EXPECT_TRUE(app.runtimes.ollama_cli);
  EXPECT_TRUE(app.runtimes.llamacpp_available);
  EXPECT_EQ(app.runtimes.ollama_model_count, 1u);
  EXPECT_EQ(app.runtimes.gguf_count, 4u);
  EXPECT_EQ(app.runtimes.llamacpp.models_dir, "/fake/models");
  EXPECT_EQ(app.theme, Theme::Gruvbox);
}

TEST_F(TuiAppTest, SearchTexts) {
  struct Case {
    std::string search;
    Names kept;
  };
  // White space splits the search into terms and a row must match all of them: "beta chat" keeps
  // one of the four Beta rows. Terms may match different texts of the model, such as its provider
  // and its size.
  const Case cases[] = {
      {"", kAllShown},
      {" \t\u3000 ", kAllShown},  // white space only
      {"coder", {"beta/Coder-7B", "beta/Small-Coder-3B"}},
      // The Chinese labels are searched although the catalog's texts are English.
      {"编程", {"beta/Coder-7B", "beta/Small-Coder-3B"}},
      {"视觉", {"gamma/Seer-11B", "alpha/Middle-24B"}},
      {"工具调用 alpha", {"alpha/Chatter-4B", "alpha/Middle-24B"}},
      {"ALPHA 24b", {"alpha/Middle-24B"}},       // provider and size text, any case
      {"alpha\u00a024b", {"alpha/Middle-24B"}},  // a no-break space separates too
      {"beta chat", {"beta/Large-32B"}},
      {"übersetzung", {"alpha/Tiny-1B"}},  // full Unicode lower-casing of the text...
      {"ÜBERSETZUNG", {"alpha/Tiny-1B"}},  // ...and of the search
      {"nothing-like-this", {}},
      {"tiny\xff", {}},    // invalid UTF-8 matches nothing and breaks nothing
      {"tiny\u0301", {}},  // a combining mark is part of the term
      {"\u0301", {}},
  };
  // One state serves all cases, since each replaces the whole search text and the rows are rebuilt
  // from all fits, not from the previous result.
  for (const Case& c : cases) {
    app.filters.search.text = c.search;
    apply_filters(app);
    EXPECT_EQ(shown_names(app), c.kept) << "search: " << c.search;
  }
}

TEST_F(TuiAppTest, FilterDimensions) {
  // `keep` is a position in the checklist, so run mode 2 is CPU+GPU, size bucket 5 is "70B+" and
  // use case 1 is Coding.
  auto only = [](std::vector<bool>& boxes, std::size_t keep) {
    boxes.assign(boxes.size(), false);
    boxes[keep] = true;
  };
  struct Case {
    const char* name;
    std::function<void(TuiApp&)> set;
    Names kept;
  };
  const Case cases[] = {
      {"vision only: models without capabilities drop",
       [](TuiApp& a) {
         // The boxes are Vision, then ToolUse. One checked capability is enough, so Middle-24B,
         // which has both, appears in this case and in the next. With both boxes checked the
         // filter is off and models without any capability pass too.
         a.filters.capabilities.checked = {true, false};
       },
       {"gamma/Seer-11B", "alpha/Middle-24B"}},
      {"tool use only",
       [](TuiApp& a) {
         a.filters.capabilities.checked = {false, true};
       },
       {"alpha/Chatter-4B", "alpha/Middle-24B"}},
      {"no capability",
       [](TuiApp& a) {
         a.filters.capabilities.checked = {false, false};
       },
       {}},
      {"no provider", [](TuiApp& a) { a.filters.providers.checked.assign(3, false); }, {}},
      {"no Beta",
       [](TuiApp& a) { a.filters.providers.checked[1] = false; },
       {"gamma/Seer-11B", "alpha/Chatter-4B", "gamma/Embed-1B", "alpha/Tiny-1B", "alpha/Middle-24B",
        "gamma/Huge-72B", "alpha/Giant-1000B"}},
      {"no quant: a partly checked list needs a match",
       [](TuiApp& a) { a.filters.quants.checked.assign(a.filters.quants.checked.size(), false); },
       {}},
      {"Q6_K only",
       [&](TuiApp& a) { only(a.filters.quants.checked, 2); },
       {"alpha/Middle-24B", "gamma/Huge-72B"}},
      {"runnable", [](TuiApp& a) { a.filters.fit = FitFilter::Runnable; },
       Names(kAllShown.begin(), kAllShown.end() - 1)},
      {"marginal",
       [](TuiApp& a) { a.filters.fit = FitFilter::Marginal; },
       {"gamma/Huge-72B", "beta/Large-32B"}},
      {"has GGUF",
       [](TuiApp& a) { a.filters.availability = AvailabilityFilter::HasGguf; },
       {"alpha/Chatter-4B", "beta/Coder-7B", "alpha/Tiny-1B", "beta/Large-32B"}},
      {"installed",
       [](TuiApp& a) {
         a.filters.availability = AvailabilityFilter::Installed;
         // Sets the flag on the fit itself, without touching the installed lists: the filter reads
         // only this flag. Fit 3 is beta/Coder-7B in the initial score order.
         a.fits[3].installed = true;
       },
       {"beta/Coder-7B"}},
      {"CPU+GPU only",
       [&](TuiApp& a) { only(a.filters.run_modes.checked, 2); },
       {"gamma/Huge-72B"}},
      {"70B+ only",
       [&](TuiApp& a) { only(a.filters.param_buckets.checked, 5); },
       {"gamma/Huge-72B", "alpha/Giant-1000B"}},
      {"coding only",
       [&](TuiApp& a) { only(a.filters.use_cases.checked, 1); },
       {"beta/Coder-7B", "beta/Small-Coder-3B"}},
  };
  for (const Case& c : cases) {
    // A new state for each case, because the setters change checklists and even fits, which would
    // otherwise carry over.
    TuiApp a = make_app(fake);
    c.set(a);
    apply_filters(a);
    EXPECT_EQ(shown_names(a), c.kept) << c.name;
  }
}

TEST(TuiAppFilters, NamesMentioningMlxNeedAppleUnifiedMemory) {
  // An Apple machine with only the unified-memory flag cleared, which shows that a Metal GPU alone
  // does not let these names through.
  SystemProfile metal_discrete = apple_machine(64.0);
  metal_discrete.gpus.front().unified_memory = false;
  struct Case {
    const char* name;
    SystemProfile system;
    bool shown;
  };
  const Case cases[] = {
      {"CUDA", test_machine(), false},
      {"Metal without unified memory", metal_discrete, false},
      {"Apple unified", apple_machine(64.0), true},
  };
  for (const Case& c : cases) {
    TuiApp app =
        make_app(std::make_shared<ScriptedProviders>(), no_runtimes(), small_catalog(), c.system);
    Names names = shown_names(app);
    bool shown = std::find(names.begin(), names.end(), "gamma/Port-Mlxed-2B") != names.end();
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

TEST_F(TuiAppTest, FilteringKeepsTheCursorInsideTheRows) {
  // Row 9 is valid among the 11 rows. With 4 rows left the cursor moves to the last one, 3; with
  // none it becomes 0, and selected_fit() then has to report nothing because row 0 does not exist.
  app.selected = 9;
  app.filters.search.text = "beta";  // 4 rows
  apply_filters(app);
  EXPECT_EQ(app.selected, 3u);
  app.filters.search.text = "no such model";
  apply_filters(app);
  EXPECT_EQ(app.selected, 0u);
  EXPECT_EQ(selected_fit(app), std::nullopt);
}

TEST_F(TuiAppTest, ReversedScoreSortPutsTooTightFirstThenLowestScores) {
  app.selected = 3;
  app.sort_reverse = true;
  resort(app);
  EXPECT_EQ(app.fits.front().fit_level, FitLevel::TooTight);
  // Starts at 2 so that the first pair compared is fits 1 and 2. The too-tight fit in front is
  // placed by its level, not its score, and stays out of the comparison.
  for (std::size_t i = 2; i < app.fits.size(); ++i)
    EXPECT_LE(app.fits[i - 1].score, app.fits[i].score) << i;
  EXPECT_EQ(app.selected, 3u);  // same screen line, another model
}

TEST_F(TuiAppTest, ResortKeepsThePlanAndTheComparedModels) {
  open_plan(app);  // row 0: gamma/Seer-11B
  // These are fit indices, which sorting reassigns. resort() has to translate them, and the plan's
  // index, to the new positions of the same models; otherwise an open view would switch models.
  app.compare_rows = {1, 3};
  app.sort_column = SortColumn::Tps;
  resort(app);
  ASSERT_TRUE(app.plan.fit);
  EXPECT_EQ(app.fits[*app.plan.fit].model->name, "gamma/Seer-11B");
  ASSERT_EQ(app.compare_rows.size(), 2u);
  EXPECT_EQ(app.fits[app.compare_rows[0]].model->name, "beta/Thinker-14B");
  EXPECT_EQ(app.fits[app.compare_rows[1]].model->name, "beta/Coder-7B");
}

TEST_F(TuiAppTest, RefreshInstalledRereadsTheListsButKeepsStartupFlags) {
  // Lets the start-up checks finish first, so that none of them can replace the availability entry
  // written by hand below.
  settle(app);
  // Ollama counts as present before the refresh and still does after it. What the availability
  // checks go by is therefore unchanged, and the entries already found survive.
  app.runtimes.ollama_available = true;
  app.background.availability["gamma/Seer-11B"] = DownloadAvailability::Both;
  fake->gguf_cache = {{"coder-7b"}, 1};
  fake->ollama_listing = {{"x"}, true, 7};
  refresh_installed(app);
  // refresh_installed() only starts the reading; the new lists are taken in when the results are
  // polled.
  settle(app);
  EXPECT_EQ(fake->calls(), (Names{"refresh ollama", "scan mlx", "scan gguf /fake/models"}));
  EXPECT_EQ(app.runtimes.gguf_count, 1u);
  EXPECT_EQ(app.runtimes.ollama_model_count, 7u);
  EXPECT_TRUE(app.runtimes.ollama_available);
  EXPECT_EQ(app.background.availability.at("gamma/Seer-11B"), DownloadAvailability::Both);
  for (const FitResult& f : app.fits)
    EXPECT_EQ(f.installed, f.model->name == "beta/Coder-7B") << f.model->name;
}

TEST_F(TuiAppTest, MarkAndTwoModelCompareMessages) {
  toggle_compare(app);
  EXPECT_EQ(app.status_message, "No marked model. Press m to mark one first");
  mark_selected(app);
  EXPECT_EQ(app.status_message, "Marked 'gamma/Seer-11B' for compare");
  toggle_compare(app);
  EXPECT_EQ(app.status_message, "Select a different model than the marked one to compare");
  EXPECT_NE(app.view, View::Compare);

  // The compare is opened from the detail view, yet closing it leads to the table, not back to the
  // detail view.
  app.selected = 1;
  app.view = View::Detail;
  toggle_compare(app);
  EXPECT_EQ(app.view, View::Compare);
  toggle_compare(app);
  EXPECT_EQ(app.view, View::Table);

  // Opens the compare again, so that clearing the mark has to close a view that can no longer show
  // its base model.
  toggle_compare(app);
  clear_mark(app);
  EXPECT_EQ(app.status_message, "Cleared compare mark");
  EXPECT_FALSE(app.marked);
  EXPECT_EQ(app.view, View::Table);

  app.filters.search.text = "no such model";
  apply_filters(app);
  mark_selected(app);
  EXPECT_EQ(app.status_message, "No selected model to mark");
}

TEST_F(TuiAppTest, RangeCompareTakesTheRowsBetweenAnchorAndCursor) {
  app.visual_anchor = 3;
  app.selected = 3;
  app.mode = InputMode::Visual;
  compare_visual_range(app);
  EXPECT_EQ(app.status_message, "Select at least 2 models to compare");
  // A refused range keeps Visual mode, so the selection can still be extended.
  EXPECT_EQ(app.mode, InputMode::Visual);

  // Anchor 3 and cursor 1 give rows 1 to 3, both ends included, stored as fit indices by way of
  // `filtered`.
  app.selected = 1;  // the anchor may lie below the cursor
  app.compare_scroll = 4;
  compare_visual_range(app);
  EXPECT_EQ(app.compare_rows,
            (std::vector<std::size_t>{app.filtered[1], app.filtered[2], app.filtered[3]}));
  EXPECT_EQ(app.compare_scroll, 0u);
  EXPECT_EQ(app.mode, InputMode::Normal);
  EXPECT_FALSE(app.visual_anchor);
  EXPECT_EQ(app.view, View::MultiCompare);
}

TEST_F(TuiAppTest, RangeCompareAfterTheListShrankUnderTheAnchor) {
  // A finished download can re-filter the list while a range is being selected.
  app.visual_anchor = 10;
  // The anchor still says row 10 while only rows 0 to 3 remain. It is limited to row 3, so with
  // the cursor at 0 the range covers the whole list.
  app.mode = InputMode::Visual;
  app.filters.search.text = "beta";  // 4 rows, cursor 0
  apply_filters(app);
  compare_visual_range(app);
  EXPECT_EQ(app.compare_rows, app.filtered);

  // The successful compare cleared the anchor and left Visual mode, so both are set again. Anchor
  // 10 is limited to 3, the cursor's own row, which leaves a single model and is refused.
  app.visual_anchor = 10;
  app.selected = 3;
  app.mode = InputMode::Visual;
  compare_visual_range(app);
  EXPECT_EQ(app.status_message, "Select at least 2 models to compare");
}

}  // namespace
}  // namespace vantor
