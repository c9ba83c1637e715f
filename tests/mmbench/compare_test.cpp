// Two sweeps set side by side: which moves are marked, and how each configuration is held.
#include "compare/compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config_fixture.h"
#include "stats/stats.hpp"
#include "unit_support.h"

namespace mmbench {
namespace {

// `fast` runs near 1 and `slow` near 1.6: a configuration that a neighbour
// on the machine slows in stretches.
std::vector<double> mixed(int fast, int slow) {
  std::vector<double> t;
  for (int i = 0; i < fast + slow; ++i) t.push_back((i < fast ? 1.0 : 1.6) + 0.001 * i);
  return t;
}

void summarize_all(std::vector<Results>& side) {
  for (Results& sweep : side) {
    for (ConfigResult& r : sweep.configs) r.summary = summarize(r.times);
  }
}

// Each row its own program, so that only its own times decide.
TEST(MmbenchCompare, MarksOnlyMovesBeyondTenPercentAndBeyondTheNoiseWithinASweep) {
  // Every U test is clear (the first four: eight runs each, the new all
  // apart from the old); only the size of the move and the noise decide.
  const std::vector<double> steady{1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07};
  struct Row {
    const char* what;
    std::vector<double> old_times, new_times;
    bool marked;
  };
  const std::vector<Row> rows{
      {"twice as slow", steady, scaled(steady, 2.0), true},
      {"faster", steady, scaled(steady, 0.8), true},
      {"clear, but small", steady, scaled(steady, 1.08), false},
      {"the machine moved within", steady, {1.10, 1.11, 1.12, 1.13, 1.60, 1.61, 1.62, 1.63}, false},
      // The median jumps from the fast group to the slow one as their mix
      // changes: no further than the runs of the old sweep already spread.
      {"fast and slow runs mixed anew", mixed(48, 12), mixed(18, 42), false},
      {"both groups slower", mixed(48, 12), scaled(mixed(48, 12), 2.0), true},
  };
  std::vector<Results> before(1);
  std::vector<Results> after(1);
  for (const Row& r : rows) {
    before[0].configs.push_back(config(r.what, 0, 1, r.old_times));
    after[0].configs.push_back(config(r.what, 0, 1, r.new_times));
  }
  summarize_all(before);
  summarize_all(after);
  const std::vector<Comparison> compared = compare_results(before, after);
  ASSERT_EQ(compared.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_LT(compared[i].adjusted, kSignificance) << rows[i].what;
    EXPECT_EQ(compared[i].marked, rows[i].marked) << rows[i].what;
  }
  EXPECT_NEAR(compared[3].noise, 1.625 / 1.105, 1e-12);
  EXPECT_GT(compared[4].ratio, 1.5);
  EXPECT_GT(compared[4].noise, compared[4].ratio);
}

// Rows that differ only in their timed call or forced path are configurations
// of their own: each is set against its own kind on the other side, and a
// record from before the keys (calls read as the program's own) still
// pairs with a new one.
TEST(MmbenchCompare, MatchesRowsOfTheSameCallAndPathOnly) {
  const std::vector<double> steady{1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07};
  const std::vector<std::pair<const char*, const char*>> variants{
      {"first", ""}, {"repeat", ""}, {"first", "TILEPACK_KERNEL=avx2"}};
  std::vector<Results> before(1);
  std::vector<Results> after(1);
  for (std::size_t i = 0; i < variants.size(); ++i) {
    for (auto* side : {&before, &after}) {
      ConfigResult r = config("tilepack", 0, 1,
                              scaled(steady, side == &before ? 1.0 : static_cast<double>(i + 1)));
      r.timed_call = variants[i].first;
      r.forced = variants[i].second;
      (*side)[0].configs.push_back(r);
    }
  }
  std::swap(after[0].configs[0], after[0].configs[2]);
  summarize_all(before);
  summarize_all(after);
  const std::vector<Comparison> compared = compare_results(before, after);
  ASSERT_EQ(compared.size(), variants.size());
  for (const Comparison& c : compared) {
    const double expected =
        c.config->forced.empty() ? (c.config->timed_call == "first" ? 1.0 : 2.0) : 3.0;
    EXPECT_NEAR(c.ratio, expected, 1e-12) << c.config->timed_call << " " << c.config->forced;
    EXPECT_EQ(c.old_held, Held::Measured);
    EXPECT_EQ(c.new_held, Held::Measured);
  }
}

// With one sweep on a side, a program whose configurations moved one by one
// is the machine's drift until three quarters of them moved the same way;
// with several sweeps a side, which measure that drift, each stands alone.
TEST(MmbenchCompare, OneSweepASideMarksAProgramOnlyWhenMostOfItsConfigurationsAgree) {
  const std::vector<double> steady{1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07};
  struct Case {
    std::vector<double> factors;  // one configuration of tilegrid each
    std::size_t sweeps;           // on each side, all alike
    std::size_t marked;
  };
  const std::vector<Case> cases{
      {{2.0, 1.0, 1.0, 1.0}, 1, 0},   // one of four moved
      {{2.0, 1.5, 1.0, 1.0}, 1, 0},   // two of four
      {{2.0, 2.0, 1.5, 1.0}, 1, 3},   // three of four: each of them marked
      {{2.0, 2.0, 0.5, 1.0}, 1, 0},   // two slower, one faster: neither way has three
      {{2.0, 2.0, 2.0, 1.05}, 1, 3},  // the fourth moved, but by less than 1.1
      {{2.0, 1.0, 1.0, 1.0}, 2, 1},   // several sweeps a side: each alone
      {{2.0, 1.5, 1.0, 1.0}, 2, 2},
  };
  for (const Case& c : cases) {
    std::vector<Results> before(c.sweeps);
    std::vector<Results> after(c.sweeps);
    for (std::size_t s = 0; s < c.sweeps; ++s) {
      for (std::size_t i = 0; i < c.factors.size(); ++i) {
        const int threads = static_cast<int>(i) + 1;
        before[s].configs.push_back(config("tilegrid", 4, threads, steady));
        after[s].configs.push_back(config("tilegrid", 4, threads, scaled(steady, c.factors[i])));
      }
      before[s].configs.push_back(config("rowsweep", 0, 1, steady));  // another program, steady
      after[s].configs.push_back(config("rowsweep", 0, 1, steady));
    }
    summarize_all(before);
    summarize_all(after);
    const std::vector<Comparison> compared = compare_results(before, after);
    std::size_t marked = 0;
    for (const Comparison& row : compared) marked += row.marked;
    EXPECT_EQ(marked, c.marked) << c.factors[0] << " " << c.factors[1] << " " << c.factors[2]
                                << ", " << c.sweeps << " sweeps a side";
  }
}

// Two sweeps a side, each steady within itself: a move no larger than the
// sweeps of one side differ from each other is the machine's, a larger one
// is marked, and a configuration one sweep lacks is not compared but has a
// row that says so.
TEST(MmbenchCompare, SeveralSweepsASideMarkOnlyMovesBeyondTheirSpread) {
  const auto steady = [](double median) {
    std::vector<double> t;
    for (int i = 0; i < 8; ++i) t.push_back(median * (1.0 + 0.001 * i));
    return t;
  };
  struct Row {
    double old_a, old_b, new_a, new_b;
    bool marked;
  };
  const std::vector<Row> rows{
      {1.0, 1.0, 1.2, 1.2, true},     // every new sweep 20% slower, the old ones level
      {1.0, 1.3, 1.35, 1.35, false},  // within the 1.3 the old sweeps differ by
      {1.0, 1.05, 2.0, 2.1, true},    // twice as slow, far beyond both spreads
  };
  std::vector<Results> before(2);
  std::vector<Results> after(2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int threads = static_cast<int>(i) + 1;
    before[0].configs.push_back(config("tilegrid", 4, threads, steady(rows[i].old_a)));
    before[1].configs.push_back(config("tilegrid", 4, threads, steady(rows[i].old_b)));
    after[0].configs.push_back(config("tilegrid", 4, threads, steady(rows[i].new_a)));
    after[1].configs.push_back(config("tilegrid", 4, threads, steady(rows[i].new_b)));
  }
  after[0].configs.push_back(config("tilegrid", 4, 9, steady(1.0)));  // not in after[1]
  summarize_all(before);
  summarize_all(after);
  const std::vector<Comparison> compared = compare_results(before, after);
  ASSERT_EQ(compared.size(), rows.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(compared[i].old_runs, 16u) << i;
    EXPECT_EQ(compared[i].marked, rows[i].marked) << i;
  }
  EXPECT_NEAR(compared[1].noise, 1.3, 1e-12);
  const Comparison& lacking = compared.back();
  EXPECT_EQ(lacking.old_held, Held::Absent);
  EXPECT_EQ(lacking.old_why, "not in the 2 sweeps");
  EXPECT_EQ(lacking.new_held, Held::Absent);
  EXPECT_EQ(lacking.new_why, "not in 1 of the 2 sweeps");
  EXPECT_FALSE(lacking.marked);
}

// Several sweeps a side are samples of their own: two sweeps a side whose
// runs agree within each sweep but whose medians spread between sweeps as
// far as the sides lie apart. Pooled as 16 runs a side, the U test would
// find the sides apart (p = 0.015); as two medians a side they are not.
TEST(MmbenchCompare, SeveralSweepsASideAreSamplesNotTheirRunsPooled) {
  const auto steady = [](double median) {
    std::vector<double> t;
    for (int i = 0; i < 8; ++i) t.push_back(median * (1.0 + 0.001 * i));
    return t;
  };
  std::vector<Results> before(2);
  std::vector<Results> after(2);
  before[0].configs.push_back(config("tilegrid", 4, 1, steady(1.0)));
  before[1].configs.push_back(config("tilegrid", 4, 1, steady(1.3)));
  after[0].configs.push_back(config("tilegrid", 4, 1, steady(1.2)));
  after[1].configs.push_back(config("tilegrid", 4, 1, steady(1.5)));
  summarize_all(before);
  summarize_all(after);
  const std::vector<Comparison> compared = compare_results(before, after);
  ASSERT_EQ(compared.size(), 1u);
  const Comparison& c = compared[0];
  EXPECT_EQ(c.old_runs, 16u);
  // Each side's median is the geometric mean of its sweeps' medians.
  EXPECT_NEAR(
      c.old_median,
      std::sqrt(before[0].configs[0].summary->median * before[1].configs[0].summary->median),
      1e-12);
  EXPECT_NEAR(c.ratio, c.new_median / c.old_median, 1e-12);
  EXPECT_GT(c.p, 0.3);
  EXPECT_FALSE(c.marked);
  std::vector<double> old_runs = before[0].configs[0].times;
  old_runs.insert(old_runs.end(), before[1].configs[0].times.begin(),
                  before[1].configs[0].times.end());
  std::vector<double> new_runs = after[0].configs[0].times;
  new_runs.insert(new_runs.end(), after[1].configs[0].times.begin(),
                  after[1].configs[0].times.end());
  EXPECT_LT(*mann_whitney_p(old_runs, new_runs), 0.05);  // what pooling would claim

  // One sweep against two: the single median is set against the two's spread.
  const std::vector<Results> single(before.begin(), before.begin() + 1);
  const Comparison one = compare_results(single, after)[0];
  EXPECT_NEAR(one.old_median, before[0].configs[0].summary->median, 1e-12);
  EXPECT_GT(one.p, 0.05);
}

// How a side holds one tilegrid configuration, one letter a sweep: t timed,
// f failed, e no counted runs, z runs of 0 s, a absent.
ConfigResult held_as(char state) {
  ConfigResult r = config("tilegrid", 4, 2, {1.00, 1.01, 1.02, 1.03, 1.04, 1.05});
  if (state == 'f') {
    r.status = Status::Failed;
    r.times.resize(2);
    r.problems = {"killed by signal 11 (Segmentation fault)"};
  }
  if (state == 'e') r.times.clear();
  if (state == 'z') r.times.assign(6, 0.0);
  r.summary = r.status == Status::Failed ? std::nullopt : summarize(r.times);
  return r;
}

struct HeldCase {
  const char* name;
  const char* old_sweeps;  // one letter a sweep, as held_as reads them
  const char* new_sweeps;
  Held old_held, new_held;
  const char* why;  // of the side that is not Measured (the new one when neither is)
  bool marked;
};

class MmbenchCompareHeld : public testing::TestWithParam<HeldCase> {};

// A configuration that one side has no time for is not left out: it has a
// row saying why, and one that ran before and now fails (or the other way
// round) is marked. A steady rowsweep row on both sides is compared beside it.
TEST_P(MmbenchCompareHeld, EveryConfigurationHasARowAndAFailureIsMarked) {
  const HeldCase& c = GetParam();
  const auto side = [](const std::string& states) {
    std::vector<Results> sweeps(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
      sweeps[i].configs.push_back(config("rowsweep", 0, 1, {1.0, 1.1, 1.2}));
      sweeps[i].configs.back().summary = summarize(sweeps[i].configs.back().times);
      if (states[i] != 'a') sweeps[i].configs.push_back(held_as(states[i]));
    }
    return sweeps;
  };
  const std::vector<Results> before = side(c.old_sweeps);
  const std::vector<Results> after = side(c.new_sweeps);
  const std::vector<Comparison> rows = compare_results(before, after);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].measured_on_both());
  EXPECT_FALSE(rows[0].marked);
  const Comparison& r = rows[1];
  EXPECT_EQ(r.config->program, "tilegrid");
  EXPECT_EQ(r.old_held, c.old_held);
  EXPECT_EQ(r.new_held, c.new_held);
  EXPECT_EQ(c.new_held == Held::Measured ? r.old_why : r.new_why, c.why);
  EXPECT_EQ(r.marked, c.marked);
  EXPECT_EQ(r.adjusted, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, MmbenchCompareHeld,
    testing::Values(HeldCase{"NowCrashes", "t", "f", Held::Measured, Held::Unmeasured,
                             "killed by signal 11 (Segmentation fault)", true},
                    HeldCase{"NowWithoutRuns", "t", "e", Held::Measured, Held::Unmeasured,
                             "no counted runs", true},
                    HeldCase{"NowZeroSeconds", "t", "z", Held::Measured, Held::Unmeasured,
                             "median time 0 s", true},
                    HeldCase{"NowRuns", "f", "t", Held::Unmeasured, Held::Measured,
                             "killed by signal 11 (Segmentation fault)", true},
                    HeldCase{
                        "FailsInOneOfTwoNewSweeps", "tt", "tf", Held::Measured, Held::Unmeasured,
                        "in 1 of the 2 sweeps, killed by signal 11 (Segmentation fault)", true},
                    HeldCase{"FailedOnBoth", "f", "f", Held::Unmeasured, Held::Unmeasured,
                             "killed by signal 11 (Segmentation fault)", false},
                    HeldCase{"NewPlanLacksIt", "t", "a", Held::Measured, Held::Absent,
                             "not in the sweep", false},
                    HeldCase{"OldPlanLackedIt", "a", "t", Held::Absent, Held::Measured,
                             "not in the sweep", false}),
    CaseName());

// The p shown is as precise as the mark needs: 0.0498 marks, 0.05 would
// seem not to; where two digits tell the side, two.
struct DecisiveCase {
  const char* name;
  double p;
  const char* shown;
};

class MmbenchDecisiveP : public testing::TestWithParam<DecisiveCase> {};

TEST_P(MmbenchDecisiveP, ShowsTheSideOfTheThreshold) {
  EXPECT_EQ(decisive_p(GetParam().p, kSignificance), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Values, MmbenchDecisiveP,
                         testing::Values(DecisiveCase{"JustBelow", 0.0498, "0.0498"},
                                         DecisiveCase{"JustAbove", 0.0502, "0.0502"},
                                         DecisiveCase{"VeryJustBelow", 0.049996, "0.049996"},
                                         DecisiveCase{"AtIt", 0.05, "0.05"},
                                         DecisiveCase{"FarBelow", 0.0012345, "0.0012"},
                                         DecisiveCase{"FarAbove", 0.83, "0.83"},
                                         DecisiveCase{"One", 1.0, "1"}),
                         CaseName());

// Each row gets the interval of its ratio, one sweep a side from the runs,
// several from the sweeps' medians; a filter keeps the rows of the
// programs and sizes asked for with the marks of the whole comparison; and
// the rows for tools keep their columns whatever the rows.
TEST(MmbenchCompare, RatioIntervalsFilterAndTheRowsForTools) {
  const std::vector<double> steady{1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06, 1.07};
  std::vector<Results> before(1);
  std::vector<Results> after(1);
  for (const char* program : {"rowsweep", "tilepack"}) {
    for (const int size : {100, 200}) {
      before[0].configs.push_back(config(program, 0, 1, steady));
      after[0].configs.push_back(config(program, 0, 1, scaled(steady, 2.0)));
      before[0].configs.back().size = after[0].configs.back().size = size;
    }
  }
  summarize_all(before);
  summarize_all(after);
  const std::vector<Comparison> all = compare_results(before, after);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].ratio_interval, ratio_interval(scaled(steady, 2.0), steady));
  EXPECT_LT(all[0].ratio_interval->first, 2.0);
  EXPECT_GT(all[0].ratio_interval->second, 2.0);

  const std::vector<Comparison> shown = filtered(all, {{"tilepack"}, {200}});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].config->program, "tilepack");
  EXPECT_EQ(shown[0].config->size, 200);
  EXPECT_EQ(shown[0].adjusted, all[3].adjusted);
  EXPECT_TRUE(shown[0].marked);
  EXPECT_EQ(filtered(all, {}).size(), 4u);

  std::ostringstream csv;
  write_comparison_csv(csv, shown);
  std::ostringstream empty;
  write_comparison_csv(empty, {});
  const std::string header = empty.str();
  EXPECT_EQ(header.substr(0, 33), "program,timed_call,kernel_forced,");
  EXPECT_EQ(csv.str().substr(0, header.size()), header);
  EXPECT_NE(csv.str().find("\ntilepack,,,200,,1,,8,8,"), std::string::npos) << csv.str();
  EXPECT_NE(csv.str().find(",slower,measured,measured\n"), std::string::npos) << csv.str();
  const nlohmann::ordered_json json = comparison_json(shown, {1, 1});
  EXPECT_EQ(json["rows"][0]["mark"], "slower");
  EXPECT_DOUBLE_EQ(json["rows"][0]["ratio_ci_low"].get<double>(), shown[0].ratio_interval->first);

  // The explanation only when asked for.
  std::ostringstream plain;
  std::ostringstream explained;
  write_comparison(plain, shown, {1, 1}, false);
  write_comparison(explained, shown, {1, 1}, true);
  EXPECT_NE(plain.str().find("(--explain says what it takes)"), std::string::npos) << plain.str();
  EXPECT_EQ(plain.str().find("Benjamini-Hochberg"), std::string::npos) << plain.str();
  EXPECT_NE(explained.str().find("Benjamini-Hochberg"), std::string::npos) << explained.str();

  // Both sides fast and slow in stretches, the slow runs just short of half
  // on the old side and just over on the new: the medians jump from one group
  // to the other (1.59), while the interval of a common change of scale stays
  // near 1. The row says that its ratio lies outside, once, after the table.
  std::vector<Results> mixed_before(1);
  std::vector<Results> mixed_after(1);
  mixed_before[0].configs.push_back(config("rowsweep", 0, 1, mixed(11, 9)));
  mixed_after[0].configs.push_back(config("rowsweep", 0, 1, mixed(9, 11)));
  summarize_all(mixed_before);
  summarize_all(mixed_after);
  const std::vector<Comparison> reshaped = compare_results(mixed_before, mixed_after);
  ASSERT_TRUE(reshaped[0].ratio_interval.has_value());
  EXPECT_GT(reshaped[0].ratio, reshaped[0].ratio_interval->second);
  std::ostringstream reshaped_text;
  std::ostringstream reshaped_markdown;
  write_comparison(reshaped_text, reshaped, {1, 1}, false);
  write_comparison_markdown(reshaped_markdown, reshaped);
  for (const std::string& out : {reshaped_text.str(), reshaped_markdown.str()}) {
    EXPECT_NE(out.find("1.01]!"), std::string::npos) << out;
    EXPECT_NE(out.find("\n! the ratio of medians lies outside its interval"), std::string::npos)
        << out;
  }
  std::ostringstream plain_markdown;
  write_comparison_markdown(plain_markdown, shown);
  EXPECT_EQ(plain_markdown.str().find('!'), std::string::npos) << plain_markdown.str();
  EXPECT_EQ(plain.str().find("! the ratio"), std::string::npos) << plain.str();

  // Several sweeps a side: Welch's interval of the sweeps' medians.
  std::vector<Results> befores(2, before[0]);
  std::vector<Results> afters(2, after[0]);
  befores[1].configs[0].times = scaled(steady, 1.1);
  summarize_all(befores);
  const std::vector<Comparison> of_sweeps = compare_results(befores, afters);
  EXPECT_EQ(of_sweeps[0].ratio_interval,
            mean_ratio_interval(
                {afters[0].configs[0].summary->median, afters[1].configs[0].summary->median},
                {befores[0].configs[0].summary->median, befores[1].configs[0].summary->median}));
}

}  // namespace
}  // namespace mmbench
