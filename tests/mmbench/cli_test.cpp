// The command line of `run`: each option read into its typed value, the
// defaults kept where an option is not given, and the refusals in
// mmbench's own words.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli/help_format.hpp"
#include "cli/run_flags.hpp"
#include "cli/suggest.hpp"
#include "input/input.hpp"
#include "unit_support.h"

namespace mmbench {
namespace {

// Parses `args` as `run`'s options; the message of a refusal, or "".
std::string parse_run(const std::vector<std::string>& args, RunOptions& o) {
  // A new parser for each call, so an option counted as given in one case cannot carry over into
  // the next; what was read stays behind in the caller's `o`.
  CLI::App run("run");
  add_run_options(run, o);
  // CLI11's vector overload of parse takes its arguments from the back, so they go in last first:
  // {"--sizes", "64"} is handed over as {"64", "--sizes"}. In typed order a value would be met
  // before its option.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    run.parse(reversed);
    // Reached only if parse did not throw, so `o` already holds what was typed. Its refusals leave
    // through the same return value as the parser's, and a case need not know which of the two
    // steps refused.
    check_run_options(o);
  } catch (const CLI::ParseError& e) {
    return e.what();
  } catch (const BadInput& e) {
    return e.what();
  }
  return "";
}

// One accepted command line. `expect` is a function so that each row checks just the fields it is
// about; it returns void, which the ASSERT macros need in order to leave it early.
struct TypedCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const RunOptions&)> expect;
};

class MmbenchRunOptions : public testing::TestWithParam<TypedCase> {};

TEST_P(MmbenchRunOptions, AreReadIntoTheirTypes) {
  RunOptions o;
  // ASSERT rather than EXPECT: after a refusal the options may be only partly filled, so `expect`
  // must not look at them. The failure then prints the refusal itself, since it is compared with
  // "".
  ASSERT_EQ(parse_run(GetParam().args, o), "");
  GetParam().expect(o);
}

INSTANTIATE_TEST_SUITE_P(
    Options, MmbenchRunOptions,
    testing::Values(
        TypedCase{"Defaults",
                  {},
                  [](const RunOptions& o) {
                    // The lists are compared with a default-constructed RunOptions, so changing
                    // their defaults needs no edit here, whereas the repeat count and the timeout
                    // below are pinned to literal values.
                    const RunOptions defaults;
                    EXPECT_EQ(o.sizes, defaults.sizes);
                    EXPECT_EQ(o.numblocks, defaults.numblocks);
                    EXPECT_TRUE(o.programs.empty());
                    EXPECT_TRUE(o.threads.empty());
                    EXPECT_EQ(o.repeat, 6);
                    EXPECT_EQ(o.timeout, 600.0);
                    // The expected words come from splitting the default text with split_words, so
                    // this row follows a change of that text; how quotes are split is checked by
                    // the Launchers row.
                    EXPECT_EQ(o.rank_launcher.words, split_words(kDefaultRankLauncher));
                    EXPECT_TRUE(o.launcher.words.empty());
                  }},
        // Items split at commas and gathered over occurrences, each once.
        TypedCase{"ListsOverOccurrences",
                  {"--sizes", "64,128", "--sizes", "64", "--sizes", "32"},
                  [](const RunOptions& o) {
                    // The second 64 is dropped and the first keeps its place: 64,128 then 64 then
                    // 32 gives 64, 128, 32, which is neither sorted nor limited to the last
                    // occurrence. The extra parentheses keep the commas in the braces from
                    // splitting the macro's arguments.
                    EXPECT_EQ(o.sizes, (std::vector<int>{64, 128, 32}));
                  }},
        TypedCase{"ProgramsInTheOrderGiven",
                  {"--programs", "tilegrid,rowsweep,tilegrid"},
                  [](const RunOptions& o) {
                    // Must stop here on a wrong size, because the next lines index both elements.
                    // Three names are typed, and the repeated tilegrid leaves two.
                    ASSERT_EQ(o.programs.size(), 2u);
                    EXPECT_EQ(o.programs[0]->name, "tilegrid");
                    EXPECT_EQ(o.programs[1]->name, "rowsweep");
                  }},
        TypedCase{"Shapes",
                  {"--ranks", "2x3,1x6,2x3"},
                  [](const RunOptions& o) {
                    // 2x3 and 1x6 both multiply to 6 yet stay separate shapes; only the exact
                    // repeat of 2x3 is dropped.
                    EXPECT_EQ(o.ranks, (std::vector<RankShape>{{2, 3}, {1, 6}}));
                  }},
        TypedCase{"Seconds",
                  {"--timeout", "0.5", "--min-time", "0", "--max-time", "12.25"},
                  [](const RunOptions& o) {
                    // Exact comparison of doubles holds because 0.5, 0 and 12.25 have exact binary
                    // forms; a value such as 0.1 would rest on how the text is rounded.
                    EXPECT_EQ(o.timeout, 0.5);
                    EXPECT_EQ(o.min_time, 0.0);
                    EXPECT_EQ(o.max_time, 12.25);
                  }},
        TypedCase{"Choices",
                  {"--bind", "spread", "--validate", "full", "--reference", "off", "--peak", "off"},
                  [](const RunOptions& o) {
                    EXPECT_EQ(o.bind, Bind::Spread);
                    EXPECT_EQ(o.validate, ValidateMode::Full);
                    EXPECT_EQ(o.reference, Mode::Off);
                    EXPECT_EQ(o.peak, Mode::Off);
                  }},
        // The text is kept for the record beside its words.
        TypedCase{"Launchers",
                  {"--launcher", "srun -c {threads} 'a b'", "--rank-launcher", "x {ranks}"},
                  [](const RunOptions& o) {
                    EXPECT_EQ(o.launcher.text, "srun -c {threads} 'a b'");
                    // The quotes group a and b into one word and are then removed, while {threads}
                    // stays as a placeholder, not yet replaced by a number.
                    EXPECT_EQ(o.launcher.words,
                              (std::vector<std::string>{"srun", "-c", "{threads}", "a b"}));
                    EXPECT_EQ(o.rank_launcher.words, (std::vector<std::string>{"x", "{ranks}"}));
                  }},
        TypedCase{"EmptyLauncherIsNone",
                  {"--launcher", ""},
                  [](const RunOptions& o) { EXPECT_TRUE(o.launcher.words.empty()); }},
        TypedCase{"EqualRepeatCaps",
                  {"--repeat", "7", "--max-repeat", "7", "--warmup", "0"},
                  [](const RunOptions& o) {
                    // A cap equal to the repeat count is accepted; the refused cases below show 7
                    // against 8 turned down. Likewise a warmup of 0 is the lowest value allowed,
                    // with -1 refused.
                    EXPECT_EQ(o.max_repeat, 7);
                    EXPECT_EQ(o.warmup, 0);
                  }}),
    CaseName());

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the whole of it
};

class MmbenchRunOptionsRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(MmbenchRunOptionsRefused, InOneMessageNamingTheOption) {
  RunOptions o;
  // An accepted command line returns "", which matches no row's message, so a refusal that stops
  // happening fails here too.
  EXPECT_EQ(parse_run(GetParam().args, o), GetParam().message);
}

// Several rows sit just outside a limit: 46341 against 46340, 0 against 1, -1 against 0. In a list
// only the bad item is named (46341, not 64), but an empty item has no text of its own, so the
// whole '1,,2' is quoted.
INSTANTIATE_TEST_SUITE_P(
    Options, MmbenchRunOptionsRefused,
    testing::Values(
        RefusedCase{"SizeAboveTheLargest",
                    {"--sizes", "64,46341"},
                    "--sizes: 46341 is above the maximum of 46340"},
        RefusedCase{"EmptyItem", {"--numblocks", "1,,2"}, "--numblocks: empty item in '1,,2'"},
        RefusedCase{"UnknownProgram",
                    {"--programs", "rowsweep,nosuch"},
                    "--programs: unknown program 'nosuch' (mmbench --list-programs lists them)"},
        RefusedCase{"MistypedProgram",
                    {"--programs", "tilgrid"},
                    "--programs: unknown program 'tilgrid' (did you mean tilegrid? mmbench "
                    "--list-programs lists them)"},
        RefusedCase{"ShapeWithoutAnX",
                    {"--ranks", "4"},
                    "--ranks: '4' is not PROCESSESxTHREADS, such as 2x4"},
        RefusedCase{"ShapeOfZeroThreads",
                    {"--ranks", "2x0"},
                    "--ranks: threads of '2x0': 0 is below the minimum of 1"},
        RefusedCase{
            "RepeatNotANumber", {"--repeat", "6.5"}, "--repeat: '6.5' is not a whole number"},
        RefusedCase{"WarmupNegative", {"--warmup", "-1"}, "--warmup: -1 is below the minimum of 0"},
        RefusedCase{
            "CheckSizeZero", {"--check-size", "0"}, "--check-size: 0 is below the minimum of 1"},
        RefusedCase{"MinTimeWithExponent",
                    {"--min-time", "1e-3"},
                    "--min-time: '1e-3' is not a number of seconds (such as 600 or 0.5)"},
        RefusedCase{"MaxTimePastTheMaximum",
                    {"--max-time", "1000000000.5"},
                    "--max-time: 1000000000.5 is above the maximum of 1000000000 (use 0 for no "
                    "limit)"},
        RefusedCase{"MaxRepeatBelowRepeat",
                    {"--repeat", "8", "--max-repeat", "7"},
                    "--max-repeat: 7 is below --repeat 8"},
        RefusedCase{"BlankRankLauncher",
                    {"--rank-launcher", "  "},
                    "--rank-launcher: the template is blank"},
        RefusedCase{"BlankLauncher", {"--launcher", " "}, "--launcher: the template is blank"},
        RefusedCase{"EmptyOut", {"--out", ""}, "--out: the folder name is empty"}),
    CaseName());

// ---- what a mistyped command line gets --------------------------------

struct UnexpectedCase {
  const char* name;
  // Sets the order of the words in the message: extras {"256", "--size"} still come out as "--size
  // 256".
  std::vector<std::string> typed;
  std::vector<std::string> extras;  // as CLI11 leaves them, in any order
  // When false, a first word that is not an option is reported as an unknown subcommand, as with
  // comapre; when true, only the leftover words are listed.
  bool subcommand_named;
  const char* message;
};

class MmbenchUnexpectedWords : public testing::TestWithParam<UnexpectedCase> {};

TEST_P(MmbenchUnexpectedWords, AreGivenAsTypedWithWhatWasMeant) {
  const UnexpectedCase& c = GetParam();
  // --dry-run is absent from this list, yet it is not reported when typed, because the extras, not
  // this list, decide what was unexpected. The list serves only the guesses.
  const std::vector<std::string> options{"--help",    "--sizes",      "--threads",
                                         "--timeout", "--timed-call", "-h"};
  const std::vector<std::string> subcommands{"run", "check", "compare", "plot", "libraries"};
  EXPECT_EQ(unexpected_words(c.typed, c.extras, options, subcommands, c.subcommand_named),
            c.message);
}

// A value joined by = is shown but left out of the guess: --sizez=8 is listed whole, and --sizez
// is what gets matched to --sizes. One near miss gets the short form, two name each pair. A word
// left over twice is listed twice, as in "c c".
INSTANTIATE_TEST_SUITE_P(
    Words, MmbenchUnexpectedWords,
    testing::Values(
        UnexpectedCase{"OptionMissingALetter",
                       {"--size", "256"},
                       {"256", "--size"},
                       false,
                       "not expected: --size 256 (did you mean --sizes?)"},
        UnexpectedCase{"TwoNearMissesWithValues",
                       {"--sizez=8", "--dry-run", "--threds", "1"},
                       {"1", "--threds", "--sizez=8"},
                       false,
                       "not expected: --sizez=8 --threds 1 (did you mean --sizes for --sizez, "
                       "--threads for --threds?)"},
        UnexpectedCase{
            "NothingNear", {"--frobnicate"}, {"--frobnicate"}, false, "not expected: --frobnicate"},
        UnexpectedCase{"ShortWordsGetNoGuess", {"-x"}, {"-x"}, false, "not expected: -x"},
        UnexpectedCase{"SwappedLettersOfASubcommand",
                       {"comapre", "a", "b"},
                       {"b", "a", "comapre"},
                       false,
                       "no subcommand comapre (did you mean compare?); not expected: comapre a b"},
        UnexpectedCase{"NoSubcommandNear",
                       {"sweep", "--sizes", "8"},
                       {"sweep"},
                       false,
                       "no subcommand sweep (subcommands: run, check, compare, plot, libraries); "
                       "not expected: sweep"},
        UnexpectedCase{"ExtraOperandOfANamedSubcommand",
                       {"compare", "a", "b", "c", "c"},
                       {"c", "c"},
                       true,
                       "not expected: c c"}),
    CaseName());

struct WrapCase {
  const char* name;
  std::string text;
  // Inclusive, and the indent counts: "one two" fits in 7, and four spaces plus "--x N=1" fill 11
  // exactly.
  std::size_t width;
  std::vector<std::string> lines;
};

class MmbenchHelpWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(MmbenchHelpWrap, BreaksBetweenWords) {
  // The last argument is the indent put before every line but the first, including a line that
  // follows a break already in the text.
  EXPECT_EQ(wrap_words(GetParam().text, GetParam().width, "  "), GetParam().lines);
}

// A word longer than the width is never cut: abcdefghij with its indent takes 12 columns at width
// 5, and b then starts a new line. Empty text gives one empty line, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Texts, MmbenchHelpWrap,
    testing::Values(
        WrapCase{"Fits", "one two", 7, {"one two"}},
        WrapCase{"BreaksBeforeTheWordThatOverflows", "one two three", 8, {"one two", "  three"}},
        WrapCase{"LongWordKeepsALineOfItsOwn", "a abcdefghij b", 5, {"a", "  abcdefghij", "  b"}},
        WrapCase{"FirstLineKeepsItsIndent", "    --x N=1 more", 11, {"    --x N=1", "  more"}},
        WrapCase{"LineBreaksKept", "one\ntwo", 80, {"one", "  two"}},
        WrapCase{"Empty", "", 80, {""}}),
    CaseName());

}  // namespace
}  // namespace mmbench
