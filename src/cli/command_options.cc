// SPDX-License-Identifier: MIT
#include "cli/command_options.h"

#include "core/quote.h"

namespace brelvantis::cli {

// Defines the command-line grammar of the two commands: the usage texts, the flags each accepts,
// and the step from raw arguments to positional arguments or a DownloadOptions. Each command has
// one function that builds its FlagSet, used both for parsing and for printing usage, so the help
// cannot drift from what is accepted. Parse failures are passed on unchanged, while the -season
// rules, which involve several arguments at once, are checked after parsing and refused in the
// same UsageExit form.
std::string TopUsage() {
  return "Usage: brelvantis <command> [<args>]\n"
         "\n"
         "Available commands are: \n"
         "  list      Lists all episodes in the given series\n"
         "  download  Downloads an episode from the given series\n";
}

FlagSet listCmd() {
  return FlagSet("list",
                 "Usage: brelvantis list <show>\n"
                 "    OR brelvantis list <show-url>\n"
                 "\n"
                 "Lists all episodes in the given show\n"
                 "\n"
                 "\n");
}

std::string listUsage() { return listCmd().Usage(); }

FlagSet downloadCmd() {
  FlagSet set("download",
              "Usage: brelvantis download [options] <show> <episode>\n"
              "    OR brelvantis download [options] <show> <episode-num>\n"
              "    OR brelvantis download [options] <show-id> <episode-num>\n"
              "    OR brelvantis download [options] <episode-url>\n"
              "\n"
              "Downloads an episode from the given show\n"
              "\n"
              "Options:\n");
  // ParseDownloadArgs reads these flags back by the same name and kind, so a renamed or retyped
  // flag must change there too. The defaults here are what a run gets when a flag is left out, as
  // each getter overwrites the initial value in DownloadOptions.
  set.String("email", "", "your brelvantis account email address");
  set.String("password", "", "your brelvantis account password");
  set.Int("bitrate", 0,
          "will take the closest `Kbps` bitrate if the given is not available, 0 = best");
  set.String("language", "sub", "either `sub or dub`");
  set.String("out", "", "`file` save location");
  set.Bool("mock", false, "do everything normally but don't download the video");
  set.Int("threads", 1, "number of threads for multithreaded download");
  set.Bool("quiet", false, "don't draw the progress line, for logs and scripts");
  set.Int("retries", 0,
          "number of times to retry a request that fails transiently (a dropped connection, a "
          "stall, a busy server)");
  set.String("season", "",
             "download every episode of season `N` of the show, one after another, or of every "
             "season with all");
  return set;
}

std::string downloadUsage() { return downloadCmd().Usage(); }

std::expected<std::vector<std::string>, UsageExit> ParseListArgs(
    std::span<const std::string> args) {
  FlagSet set = listCmd();
  if (std::expected<void, UsageExit> parsed = set.Parse(args); !parsed) {
    return std::unexpected(parsed.error());
  }
  return set.Args();
}

std::expected<DownloadOptions, UsageExit> ParseDownloadArgs(std::span<const std::string> args) {
  FlagSet set = downloadCmd();
  if (std::expected<void, UsageExit> parsed = set.Parse(args); !parsed) {
    return std::unexpected(parsed.error());
  }
  DownloadOptions options;
  options.email = set.GetString("email");
  options.password = set.GetString("password");
  options.bitrate = set.GetInt("bitrate");
  options.language = set.GetString("language");
  options.out = set.GetString("out");
  options.mock = set.GetBool("mock");
  options.threads = set.GetInt("threads");
  options.quiet = set.GetBool("quiet");
  options.retries = set.GetInt("retries");
  options.args = set.Args();

  const std::string& season = set.GetString("season");
  // An empty value counts as no -season at all: the season stays unset and the checks below are
  // skipped.
  if (season.empty()) return options;
  const auto refuse = [&set](const std::string& message) {
    return std::unexpected(UsageExit{message + "\n" + set.Usage(), 2});
  };
  options.season = ParseSeasonChoice(season);
  if (!options.season) {
    return refuse("invalid value " + Quote(season) + " for flag -season: parse error");
  }
  // A season's episodes are named from the listing, each its own file.
  if (!options.out.empty()) return refuse("-out cannot be used with -season");
  // Tested before the argument count, so an address followed by an episode gets the message about
  // the address. The test is only a prefix, so a slug that begins with "http" is refused as well.
  if (!options.args.empty() && options.args[0].starts_with("http")) {
    return refuse("-season takes a show slug or id, not an address");
  }
  // No argument at all passes here, so a caller can receive a season with an empty args and must
  // check for the show itself.
  if (options.args.size() > 1) return refuse("-season takes a show and no episode");
  return options;
}

}  // namespace brelvantis::cli
