// SPDX-License-Identifier: MIT
#include "cli/download_rules.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <expected>
#include <sstream>
#include <string>
#include <vector>

namespace brelvantis::cli {
namespace {

// Must stay above kPage, which is built from it: namespace-scope strings in one file are
// initialized in the order they are defined.
const std::string kBase = "http://www.example.test";

// ---- which lookup each form of the arguments takes ------------------------------------------

struct FormCase {
  const char* name;
  std::string show;
  std::string episode;
  ArgumentForm want;
  friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
};

class ArgumentFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(ArgumentFormTest, Cases) {
  const FormCase& c = GetParam();
  EXPECT_EQ(ClassifyArguments(c.show, c.episode, kBase), c.want)
      << "show \"" << c.show << "\" episode \"" << c.episode << "\"";
}

// The rows fix the order of the decisions. An empty show is a usage error even with an episode. A
// show beginning with "http" is taken as an address, so "httpish" is a foreign URL and not a slug.
// Range matters differently on each side: a show number too large for int32 falls back to being a
// slug, while an episode number too large, after a numeric show, is an error. After a slug, an
// episode that is not a number is itself a slug.
INSTANTIATE_TEST_SUITE_P(
    ArgumentForm, ArgumentFormTest,
    testing::Values(
        FormCase{"nothing", "", "", ArgumentForm::kUsage},
        FormCase{"empty_show_with_episode", "", "3", ArgumentForm::kUsage},
        FormCase{"slug_without_episode", "my-show", "", ArgumentForm::kUsage},
        FormCase{"number_without_episode", "4242", "", ArgumentForm::kUsage},
        FormCase{"episode_url_alone", kBase + "/shows/my-show/videos/official/first", "",
                 ArgumentForm::kEpisodeUrl},
        // The scheme is not examined and a second argument is ignored.
        FormCase{"secure_episode_url_with_episode",
                 "https://www.example.test/shows/my-show/videos/official/first", "7",
                 ArgumentForm::kEpisodeUrl},
        FormCase{"other_host", "http://elsewhere.test/shows/x", "", ArgumentForm::kForeignUrl},
        FormCase{"not_a_show_page", kBase + "/videos/x", "", ArgumentForm::kForeignUrl},
        FormCase{"http_word_without_scheme", "httpish", "", ArgumentForm::kForeignUrl},
        FormCase{"show_id_and_number", "4242", "2", ArgumentForm::kShowIdAndNumber},
        FormCase{"signed_zero_padded_numbers", "+04242", "-002", ArgumentForm::kShowIdAndNumber},
        FormCase{"show_id_and_slug", "4242", "first", ArgumentForm::kBadEpisodeNumber},
        FormCase{"show_id_and_number_out_of_range", "4242", "2147483648",
                 ArgumentForm::kBadEpisodeNumber},
        FormCase{"slug_and_number", "my-show", "3", ArgumentForm::kSlugAndNumber},
        FormCase{"show_number_out_of_range_is_a_slug", "99999999999", "3",
                 ArgumentForm::kSlugAndNumber},
        FormCase{"slug_and_slug", "my-show", "first", ArgumentForm::kSlugs},
        FormCase{"number_with_a_space_is_a_slug", "my-show", " 3", ArgumentForm::kSlugs}),
    testing::PrintToStringParamName());

// ---- which arguments name the episodes of one command ---------------------------------------

struct NamedCase {
  const char* name;
  std::vector<std::string> args;  // the positional arguments
  // One entry for each episode to look up, in the order typed; the show is repeated in each, and
  // an address stands in the show's place with an empty episode.
  std::vector<EpisodeArgument> want;
  friend void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }
};

class EpisodeArgumentsTest : public testing::TestWithParam<NamedCase> {};

TEST_P(EpisodeArgumentsTest, Cases) {
  const NamedCase& c = GetParam();
  EXPECT_EQ(EpisodeArguments(c.args), c.want);
}

const std::string kPage = kBase + "/shows/s/videos/official/";

// In several_of_a_show, "s" and "1" form the first entry, then "-x" and "-" are dropped while the
// empty argument stays, since it does not begin with a dash: seven arguments give four entries. In
// second place "-x" is kept, because the dash rule starts with the third argument. After an
// address, "slug" is dropped instead of paired. The address on another host is kept, so the host
// is not checked at this stage.
INSTANTIATE_TEST_SUITE_P(
    EpisodeArguments, EpisodeArgumentsTest,
    testing::Values(
        NamedCase{"none", {}, {}},
        // The first two are one, as they always were, whatever the second is.
        NamedCase{"show_alone", {"s"}, {{"s", ""}}},
        NamedCase{"show_and_episode", {"s", "1"}, {{"s", "1"}}},
        NamedCase{"show_and_a_dash_episode", {"s", "-x"}, {{"s", "-x"}}},
        NamedCase{"show_and_an_address", {"s", kPage + "a"}, {{"s", kPage + "a"}}},
        NamedCase{"address_alone", {kPage + "a"}, {{kPage + "a", ""}}},
        // After a show, every argument not beginning with "-" is an episode of it.
        NamedCase{"several_of_a_show",
                  {"s", "1", "s2e2", "-x", "slug", "", "-"},
                  {{"s", "1"}, {"s", "s2e2"}, {"s", "slug"}, {"s", ""}}},
        NamedCase{"show_then_addresses", {"s", "1", kPage + "b"}, {{"s", "1"}, {"s", kPage + "b"}}},
        // After an address, only addresses.
        NamedCase{"several_addresses",
                  {kPage + "a", "slug", kPage + "b", "-x", "https://elsewhere/c"},
                  {{kPage + "a", ""}, {kPage + "b", ""}, {"https://elsewhere/c", ""}}}),
    testing::PrintToStringParamName());

// ---- language fallback --------------------------------------------------------------------

struct LanguageCase {
  const char* name;
  std::vector<std::string> offered;
  std::string requested;
  std::expected<std::string, std::string> want;  // the mode, or the fatal message
  // Compared in full, so an empty string asserts that a plain success writes nothing.
  std::string out;                               // the notice written on the way
  friend void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }
};

class ChooseLanguageTest : public testing::TestWithParam<LanguageCase> {};

TEST_P(ChooseLanguageTest, Cases) {
  const LanguageCase& c = GetParam();
  std::ostringstream out;
  // Two expected values are equal only if both hold a mode or both hold an error, and the contents
  // match. The message text is therefore tested as well as the failure.
  EXPECT_EQ(ChooseLanguage(c.offered, c.requested, out), c.want);
  EXPECT_EQ(out.str(), c.out);
}

using Fails = std::unexpected<std::string>;
const std::string kUnknown = "Received unknown language mode; defaulting to sub\n";

// An unknown mode is first replaced by sub, with its own notice, and only then looked up; that is
// why unknown_mode_and_sub_missing writes two notices. A missing dub falls back to sub, but a
// missing sub never falls back to dub. When neither is offered the notice still names dub, the
// mode asked for. On failure the notice ends after "; " without a newline, and "exiting..." comes
// back in the error, not on the stream.
INSTANTIATE_TEST_SUITE_P(
    ChooseLanguage, ChooseLanguageTest,
    testing::Values(
        LanguageCase{"sub_offered", {"sub", "dub"}, "sub", "sub", ""},
        LanguageCase{"dub_offered", {"sub", "dub"}, "dub", "dub", ""},
        LanguageCase{"dub_only_episode_asked_for_dub", {"dub"}, "dub", "dub", ""},
        LanguageCase{"dub_missing_falls_back_to_sub",
                     {"sub"},
                     "dub",
                     "sub",
                     "Language mode - dub - is unavailable; defaulting to sub\n"},
        LanguageCase{"unknown_mode_becomes_sub", {"sub", "dub"}, "raw", "sub", kUnknown},
        LanguageCase{"modes_are_case_sensitive", {"sub", "dub"}, "Dub", "sub", kUnknown},
        LanguageCase{"empty_mode_becomes_sub", {"sub"}, "", "sub", kUnknown},
        LanguageCase{"sub_missing",
                     {"dub"},
                     "sub",
                     Fails("exiting..."),
                     "Language mode - sub - is unavailable; "},
        LanguageCase{"unknown_mode_and_sub_missing",
                     {"dub"},
                     "raw",
                     Fails("exiting..."),
                     kUnknown + "Language mode - sub - is unavailable; "},
        LanguageCase{"neither_offered",
                     {},
                     "dub",
                     Fails("exiting..."),
                     "Language mode - dub - is unavailable; "}),
    testing::PrintToStringParamName());

// ---- bitrate check ------------------------------------------------------------------------

struct BitrateCase {
  const char* name;
  std::vector<int32_t> offered;
  // 0 asks for the best bitrate on offer; other values must match an offered one exactly.
  int32_t requested;
  std::expected<int32_t, std::string> want;  // the bitrate, or the fatal message
  friend void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.name; }
};

class ChooseBitrateTest : public testing::TestWithParam<BitrateCase> {};

TEST_P(ChooseBitrateTest, Cases) {
  const BitrateCase& c = GetParam();
  EXPECT_EQ(ChooseBitrate(c.offered, c.requested), c.want);
}

// The highest bitrate stands in the middle of the first row's list, so taking the first or last
// entry would fail. A negative request is not treated like 0. With 0 requested, the best must also
// be above zero: {0, -5} has a highest value of 0 and fails just as an empty list does, with a
// different message from an unmatched request.
INSTANTIATE_TEST_SUITE_P(
    ChooseBitrate, ChooseBitrateTest,
    testing::Values(
        BitrateCase{"zero_takes_the_highest", {1500, 4000, 2500}, 0, 4000},
        BitrateCase{"zero_with_one_offered", {1500}, 0, 1500},
        BitrateCase{"exact_match", {1500, 4000}, 1500, 1500},
        BitrateCase{"near_is_not_enough", {1500, 4000}, 1501, Fails("That bitrate is unavailable")},
        BitrateCase{"negative_request", {1500}, -1500, Fails("That bitrate is unavailable")},
        BitrateCase{"request_with_none_offered", {}, 1500, Fails("That bitrate is unavailable")},
        BitrateCase{"zero_with_none_offered", {}, 0, Fails("Can't download that episode")},
        BitrateCase{"zero_with_only_non_positive_offered",
                    {0, -5},
                    0,
                    Fails("Can't download that episode")}),
    testing::PrintToStringParamName());

// ---- how a failed step ends the run once a signal may have come ------------------------------

struct FailureOrInterruptionCase {
  const char* name;
  std::string message;
  // 0 means that no signal came.
  int signal;
  // True when the stop itself made the step fail, false when the step failed for a reason of its
  // own.
  bool cutShortByStop;
  CommandFailure want;
  friend void PrintTo(const FailureOrInterruptionCase& c, std::ostream* os) { *os << c.name; }
};

class FailureOrInterruptionTest : public testing::TestWithParam<FailureOrInterruptionCase> {};

TEST_P(FailureOrInterruptionTest, Cases) {
  const FailureOrInterruptionCase& c = GetParam();
  const CommandFailure got = FailureOrInterruption(c.message, c.signal, c.cutShortByStop,
                                                   "download interrupted: parts kept");
  EXPECT_EQ(got.status, c.want.status);
  EXPECT_EQ(got.message, c.want.message);
}

// The signal alone decides the status and cutShortByStop decides the message. A signal gives 128
// plus its number, the shell convention: SIGINT is 2, so 130, and SIGTERM is 15, so 143. Without a
// signal the status is 1. The interruption text replaces the step's message only in the row where
// the stop caused the failure.
INSTANTIATE_TEST_SUITE_P(
    FailureOrInterruption, FailureOrInterruptionTest,
    testing::Values(
        FailureOrInterruptionCase{
            "no_signal", "download: disk full", 0, false, {1, "download: disk full"}},
        FailureOrInterruptionCase{"cut_short_by_sigint",
                                  "download: download stopped",
                                  SIGINT,
                                  true,
                                  {130, "download interrupted: parts kept"}},
        // The run failed on its own while the signal came: that reason is not hidden.
        FailureOrInterruptionCase{"failed_then_sigterm",
                                  "download: No space left on device",
                                  SIGTERM,
                                  false,
                                  {143, "download: No space left on device"}}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
