// SPDX-License-Identifier: MIT
#include "cli/command_options.h"

#include "cli/download_rules.h"
#include "core/quote.h"

namespace brelvantis::cli {

std::string TopUsage() {
  return "Usage: brelvantis <command> [<args>]\n"
         "\n"
         "Available commands are: \n"
         "  list      Lists all episodes in the given series\n"
         "  download  Downloads an episode from the given series\n";
}

namespace {

// Built afresh for both listUsage and ParseListArgs, so the help and the parser's own errors share
// one text.
FlagSet listCmd() {
  return FlagSet("list",
                 "Usage: brelvantis list <show>\n"
                 "    OR brelvantis list <show-url>\n"
                 "\n"
                 "Lists all episodes in the given show\n"
                 "\n"
                 "\n");
}

// What the download options are read into. -season is read as text and checked once every
// option is, so a later -season replaces an earlier one and another option's error comes first.
struct downloadFields {
  DownloadOptions options;
  // Stays empty when the option is absent, and ParseDownloadArgs takes empty as "no season asked
  // for".
  std::string season;
};

// The download command's options, each bound to the field it sets, whose value now is its
// default.
FlagSet downloadCmd(downloadFields& fields) {
  // The set is bound to these fields, so the caller must keep them alive for as long as it uses
  // the set; both callers declare the fields first.
  DownloadOptions& o = fields.options;
  FlagSet set("download",
              "Usage: brelvantis download [options] <show> <episode>\n"
              "    OR brelvantis download [options] <show> <episode-num>\n"
              "    OR brelvantis download [options] <show-id> <episode-num>\n"
              "    OR brelvantis download [options] <episode-url>\n"
              "\n"
              "Downloads an episode from the given show\n"
              "\n"
              "Options:\n");
  set.StringVar(o.email, "email", "your brelvantis account email address");
  set.StringVar(o.password, "password", "your brelvantis account password");
  set.IntVar(o.bitrate, "bitrate",
             "will take the closest `Kbps` bitrate if the given is not available, 0 = best");
  set.StringVar(o.language, "language", "either `sub or dub`");
  set.StringVar(o.out, "out", "`file` save location");
  set.BoolVar(o.mock, "mock", "do everything normally but don't download the video");
  set.IntVar(o.threads, "threads", "number of threads for multithreaded download");
  set.BoolVar(o.quiet, "quiet", "don't draw the progress line, for logs and scripts");
  // The only integer option here given a lower bound: 0 is accepted and means no second try, -1
  // fails to parse.
  set.IntVar(o.retries, "retries",
             "number of times to retry a request that fails transiently (a dropped connection, "
             "a stall, a busy server)",
             /*least=*/0);
  set.StringVar(fields.season, "season",
                "download every episode of season `N` of the show, one after another, or of "
                "every season with all");
  return set;
}

}  // namespace

std::string listUsage() { return listCmd().Usage(); }

std::string downloadUsage() {
  // Throwaway fields: untouched by any parsing, they supply the defaults that the usage lists.
  downloadFields defaults;
  return downloadCmd(defaults).Usage();
}

std::expected<std::vector<std::string>, UsageExit> ParseListArgs(
    std::span<const std::string> args) {
  FlagSet set = listCmd();
  if (std::expected<void, UsageExit> parsed = set.Parse(args); !parsed) {
    return std::unexpected(parsed.error());
  }
  // The number of arguments is not checked here; Dispatch uses the first and prints the usage when
  // there is none.
  return set.Args();
}

std::expected<DownloadOptions, UsageExit> ParseDownloadArgs(std::span<const std::string> args) {
  downloadFields fields;
  FlagSet set = downloadCmd(fields);
  // Parsing comes before the checks on combinations below, so a malformed option is reported ahead
  // of, say, -out used with several episodes.
  if (std::expected<void, UsageExit> parsed = set.Parse(args); !parsed) {
    return std::unexpected(parsed.error());
  }
  DownloadOptions& options = fields.options;
  options.args = set.Args();
  // Ends a refused combination with status 2, the message on its own line above the usage. It
  // holds the set by reference, so it must not outlive this function.
  const auto refuse = [&set](const std::string& message) {
    return std::unexpected(UsageExit{message + "\n" + set.Usage(), 2});
  };

  if (fields.season.empty()) {
    const std::vector<EpisodeArgument> named = EpisodeArguments(options.args);
    // None or one episode is accepted as it stands, -out included. A missing show or episode is
    // therefore not reported here, and the command has to deal with it.
    if (named.size() < 2) return options;
    // Each episode is named from the service, each its own file.
    if (!options.out.empty()) return refuse("-out cannot be used with several episodes");
    for (const EpisodeArgument& each : named) {
      if (each.episode.starts_with("http")) {
        return refuse("the episodes of a show are numbers, slugs or labels, not addresses");
      }
    }
    return options;
  }
  // The only place the season is set, so a value in it tells the command that -season was given;
  // text that is neither a number nor "all" leaves it empty and is refused.
  options.season = ParseSeasonChoice(fields.season);
  if (!options.season) {
    return refuse("invalid value " + Quote(fields.season) + " for flag -season: parse error");
  }
  // A season's episodes are named from the listing, each its own file.
  if (!options.out.empty()) return refuse("-out cannot be used with -season");
  // The emptiness test guards args[0]: "-season 2" without a show passes all these checks. An
  // address is looked for before the count, so an address followed by an episode gets the message
  // about the address.
  if (!options.args.empty() && options.args[0].starts_with("http")) {
    return refuse("-season takes a show slug or id, not an address");
  }
  // With "-season 2 some-show 5" two positional arguments remain and the command is refused; with
  // "-season 2 some-show" one remains and it goes on.
  if (options.args.size() > 1) return refuse("-season takes a show and no episode");
  return options;
}

}  // namespace brelvantis::cli
