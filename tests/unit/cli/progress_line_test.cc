// SPDX-License-Identifier: MIT
#include "cli/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace brelvantis::cli {
namespace {

using Clock = ProgressLine::Clock;

// Checks the one-line display of bytes done: first its text as a plain function of count, total
// and rate, then the object that keeps the count and the rate. That object is driven through a
// clock moved by hand and a string stream read back, so the rates follow the scripted waits and
// not real time. Later tests cover an output that refuses a line or has failed, a real pipe in
// three states, and sixteen threads reporting at once.
struct RenderCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup, and PrintToStringParamName makes the
  // printed text the test's name. A row's name must therefore be unique in its table and hold
  // nothing but letters, digits and underscores.
  int64_t done;
  int64_t total;
  double rate;  // bytes per second
  // The count is right-aligned to the width of the total with its separators: a total of 1000 is
  // "1,000", so a count of 0 gets four blanks of padding. The rate scales in steps of 1000 and
  // shows a decimal for 5.0 kB/s but none for 10 EB/s; a fraction of a byte is cut off, so 0.9
  // shows as 0.
  const char* want;
  friend void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
};

class FormatProgressLineTest : public testing::TestWithParam<RenderCase> {};

TEST_P(FormatProgressLineTest, Cases) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(FormatProgressLine(c.done, c.total, c.rate), c.want);
}

// The bar has 30 cells, and a cell that has been started counts as filled: of 3000, 100 bytes are
// exactly one cell and 101 already draw "=>". The fill is held between 0 and 30 cells but the
// percentage is not, hence 105.00% beside a full bar and -10.00% beside an empty one.
INSTANTIATE_TEST_SUITE_P(
    FormatProgressLine, FormatProgressLineTest,
    testing::Values(RenderCase{"nothing_yet", 0, 1000, 0,
                               "  0.00% [                              ]     0        0 B/s"},
                    RenderCase{"one_byte_fills_the_first_cell", 1, 3000, 0,
                               "  0.03% [>                             ]     1        0 B/s"},
                    RenderCase{"a_cell_filled_exactly", 100, 3000, 0,
                               "  3.33% [>                             ]   100        0 B/s"},
                    RenderCase{"just_past_a_cell", 101, 3000, 0,
                               "  3.37% [=>                            ]   101        0 B/s"},
                    RenderCase{"half", 12345678, 24691356, 1234567.9,
                               " 50.00% [==============>               ] 12,345,678     1.2 MB/s"},
                    RenderCase{"a_third_rounds_to_two_decimals", 1, 3, 999,
                               " 33.33% [=========>                    ] 1      999 B/s"},
                    RenderCase{"done", 1000, 1000, 0,
                               "100.00% [=============================>] 1,000        0 B/s"},
                    RenderCase{"past_the_total_keeps_the_bar_full", 1050, 1000, 0,
                               "105.00% [=============================>] 1,050        0 B/s"},
                    RenderCase{"count_wider_than_the_total", 12345, 999, 0,
                               "1235.74% [=============================>] 12,345        0 B/s"},
                    RenderCase{"zero_total", 5000, 0, 5000,
                               "  0.00% [                              ] 5,000     5.0 kB/s"},
                    RenderCase{"negative_total", 5, -1, 0,
                               "  0.00% [                              ]  5        0 B/s"},
                    RenderCase{"count_taken_back_below_zero", -100, 1000, 0,
                               "-10.00% [                              ]  -100        0 B/s"},
                    RenderCase{"negative_rate_shows_as_zero", 10, 100, -50,
                               " 10.00% [==>                           ]  10        0 B/s"},
                    RenderCase{"fraction_of_a_byte_per_second", 10, 100, 0.9,
                               " 10.00% [==>                           ]  10        0 B/s"},
                    RenderCase{"rate_fills_its_field", 10, 100, 999.4e12,
                               " 10.00% [==>                           ]  10     999 TB/s"},
                    RenderCase{"rate_in_exabytes", 10, 100, 1.0e19,
                               " 10.00% [==>                           ]  10      10 EB/s"}),
    testing::PrintToStringParamName());

// A clock that moves only when told to.
class FakeClock {
 public:
  Clock::time_point Now() const { return start_ + std::chrono::nanoseconds(offset_.load()); }
  void Advance(std::chrono::nanoseconds by) { offset_ += by.count(); }
  // The function keeps a pointer to this clock, so the clock must outlive the ProgressLine that
  // calls it.
  ProgressLine::Now Function() {
    return [this] { return Now(); };
  }

 private:
  // Starting far from the clock's epoch exposes a line that measures from the epoch: its first
  // rate would be spread over 1000 hours and come out near 0.
  Clock::time_point start_ = Clock::time_point() + std::chrono::hours(1000);
  // Atomic because the concurrent test advances the clock from its workers while the line reads
  // it.
  std::atomic<int64_t> offset_{0};
};

// What a terminal shows: the text after the last carriage return.
std::string shown(const std::string& output) { return output.substr(output.rfind('\r') + 1); }

std::chrono::nanoseconds ms(int64_t n) { return std::chrono::milliseconds(n); }

struct step {
  std::chrono::nanoseconds wait;  // clock movement before the report
  int32_t bytes;
};

struct ProgressCase {
  const char* name;
  int64_t videoSize;
  std::vector<step> steps;
  const char* want;  // the line after the last step
  friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class ProgressLineTest : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLineTest, Cases) {
  const ProgressCase& c = GetParam();
  FakeClock clock;
  std::ostringstream out;
  ProgressLine line(c.videoSize, out, clock.Function());
  for (const step& s : c.steps) {
    clock.Advance(s.wait);
    line.onBytesWritten(s.bytes);
  }
  // back() needs a non-empty string, so each row must have at least one step.
  EXPECT_NE(out.str().back(), '\n') << "the line is never ended here";
  EXPECT_EQ(shown(out.str()), c.want);
}

// The rate is recomputed once 500 ms have passed since its last update, and kept until then. In
// rate_restarts_from_last_update the first second gives 100 kB/s; the report at 1400 ms changes
// the count alone; the one at 2000 ms divides the 600000 bytes since the update by 1 s. That gives
// 600 kB/s, not the 350 kB/s of the whole run.
INSTANTIATE_TEST_SUITE_P(
    ProgressLine, ProgressLineTest,
    testing::Values(
        ProgressCase{"start",
                     24691356,
                     {{ms(0), 0}},
                     "  0.00% [                              ]          0        0 B/s"},
        ProgressCase{"half_with_rate",
                     24691356,
                     {{ms(10000), 12345678}},
                     " 50.00% [==============>               ] 12,345,678     1.2 MB/s"},
        ProgressCase{"any_progress_fills_first_cell",
                     24691356,
                     {{ms(0), 1}},
                     "  0.00% [>                             ]          1        0 B/s"},
        ProgressCase{"done",
                     1000,
                     {{ms(0), 600}, {ms(0), 400}},
                     "100.00% [=============================>] 1,000        0 B/s"},
        ProgressCase{"beyond_size_keeps_bar_full",
                     1000,
                     {{ms(0), 1050}},
                     "105.00% [=============================>] 1,050        0 B/s"},
        ProgressCase{"rate_waits_for_half_a_second",
                     100000,
                     {{ms(499), 50000}},
                     " 50.00% [==============>               ]  50,000        0 B/s"},
        // The rate covers every byte since the last update, including earlier calls.
        ProgressCase{"rate_at_half_a_second",
                     100000,
                     {{ms(250), 20000}, {ms(250), 30000}},
                     " 50.00% [==============>               ]  50,000     100 kB/s"},
        ProgressCase{"rate_kept_between_updates",
                     100000,
                     {{ms(500), 50000}, {ms(100), 40000}},
                     " 90.00% [==========================>   ]  90,000     100 kB/s"},
        ProgressCase{"rate_restarts_from_last_update",
                     1000000,
                     {{ms(1000), 100000}, {ms(400), 500000}, {ms(600), 100000}},
                     " 70.00% [====================>         ]   700,000     600 kB/s"},
        ProgressCase{"rate_below_one_byte_per_second",
                     1000,
                     {{ms(2000), 1}},
                     "  0.10% [>                             ]     1        0 B/s"},
        // A failed try's bytes are taken back with a negative report: the count goes down,
        // and a rate over a window with more taken back than written shows as 0.
        ProgressCase{"failed_try_taken_back",
                     100000,
                     {{ms(0), 60000}, {ms(0), -60000}, {ms(0), 100000}},
                     "100.00% [=============================>] 100,000        0 B/s"},
        ProgressCase{"taken_back_rate_never_negative",
                     100000,
                     {{ms(500), 60000}, {ms(500), -60000}},
                     "  0.00% [                              ]       0        0 B/s"},
        ProgressCase{"zero_size_shows_zero_percent",
                     0,
                     {{ms(1000), 5000}},
                     "  0.00% [                              ] 5,000     5.0 kB/s"}),
    testing::PrintToStringParamName());

TEST(ProgressLine, EveryReportDrawsOneLine) {
  FakeClock clock;
  std::ostringstream out;
  ProgressLine line(100, out, clock.Function());
  std::function<void(int32_t)> report = line.Callback();
  report(10);
  report(20);
  // The clock stands still, so no rate is measured, yet the second report still draws: redraws are
  // not spaced out in time.
  EXPECT_EQ(out.str(),
            "\r 10.00% [==>                           ]  10        0 B/s"
            "\r 30.00% [========>                     ]  30        0 B/s");
  EXPECT_EQ(line.progress(), 30);
}

// While the output would not take a line the redraw is skipped, never the report: the next
// line drawn shows every byte and the rate measured in between.
TEST(ProgressLine, SkippedRedrawLosesNothing) {
  FakeClock clock;
  std::ostringstream out;
  // One answer per report: draw, refuse, draw. Since at() throws past the end, a fourth question
  // would fail the test.
  std::vector<bool> takes{true, false, true};
  size_t asked = 0;
  ProgressLine line(100, out, clock.Function(), [&] { return takes.at(asked++); });
  line.onBytesWritten(10);
  clock.Advance(ms(1000));
  line.onBytesWritten(20);
  clock.Advance(ms(100));
  line.onBytesWritten(30);
  // The 30 B/s come from the refused report, which at 1000 ms closes a window of 10 + 20 bytes.
  // The third report comes 100 ms later, too soon for an update, and keeps that rate. If a refused
  // report did not update the rate, the last line would show 60 bytes over 1.1 s, about 54 B/s.
  EXPECT_EQ(out.str(),
            "\r 10.00% [==>                           ]  10        0 B/s"
            "\r 60.00% [=================>            ]  60       30 B/s");
  EXPECT_EQ(line.progress(), 60);
}

// An output whose write failed (a reader that went away) is not asked or written again; the
// count goes on.
TEST(ProgressLine, FailedOutputIsDrawnOnNoMore) {
  FakeClock clock;
  std::ostringstream out;
  // The text alone could not show that the line stopped asking, as a stream with badbit set drops
  // what is written to it anyway.
  int asked = 0;
  ProgressLine line(100, out, clock.Function(), [&] {
    ++asked;
    return true;
  });
  line.onBytesWritten(10);
  out.setstate(std::ios::badbit);
  line.onBytesWritten(20);
  line.onBytesWritten(30);
  EXPECT_EQ(out.str(), "\r 10.00% [==>                           ]  10        0 B/s");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(line.progress(), 60);
}

enum class PipeState { kEmpty, kFull, kNoReader };

struct TakesLineCase {
  const char* name;
  PipeState state;
  // True means that a write would return at once, even if with an error, not that the bytes would
  // arrive.
  bool takes;
  friend void PrintTo(const TakesLineCase& c, std::ostream* os) { *os << c.name; }
};

class TakesLineTest : public testing::TestWithParam<TakesLineCase> {};

// A pipe nobody reads fills up, and from then on a write would wait for ever.
TEST_P(TakesLineTest, Cases) {
  const TakesLineCase& c = GetParam();
  int fds[2];
  // O_NONBLOCK lets the fill loop below end: on a full pipe write returns -1 instead of blocking
  // the test.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  if (c.state == PipeState::kFull) {
    // On Linux a pipe write of up to 4096 bytes goes in whole or not at all, so the loop ends with
    // less than one chunk of room.
    const std::string chunk(4096, 'x');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
  }
  // Closed before the check, as the missing reader is the state under test; the condition after
  // the check then avoids closing the descriptor twice.
  if (c.state == PipeState::kNoReader) close(fds[0]);
  EXPECT_EQ(TakesLineWithoutWaiting(fds[1]), c.takes);
  if (c.state != PipeState::kNoReader) close(fds[0]);
  close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(ProgressLine, TakesLineTest,
                         testing::Values(TakesLineCase{"empty_pipe", PipeState::kEmpty, true},
                                         TakesLineCase{"full_pipe", PipeState::kFull, false},
                                         // The write fails at once: it is not held back.
                                         TakesLineCase{"pipe_without_reader", PipeState::kNoReader,
                                                       true}),
                         testing::PrintToStringParamName());

// Sixteen workers reporting at once: no count is lost and no two lines interleave.
TEST(ProgressLine, ConcurrentReportsAddUpAndStayWhole) {
  constexpr int kThreads = 16;
  constexpr int kReportsEach = 500;
  FakeClock clock;
  std::ostringstream out;
  // Written out this is 1,099,511,627,776, so the count is padded to 17 characters, and the
  // 8,060,000 bytes reported in all leave the percentage at 0.00%.
  const int64_t videoSize = int64_t{1} << 40;  // large, so every field keeps its width
  ProgressLine line(videoSize, out, clock.Function());

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The worker needs its own copy of t, because the loop goes on changing the original while the
    // thread runs.
    workers.emplace_back([&, t] {
      for (int i = 0; i < kReportsEach; ++i) {
        clock.Advance(ms(1));
        line.onBytesWritten(1000 + t);
      }
    });
  }
  for (std::thread& w : workers) w.join();

  int64_t want = 0;
  for (int t = 0; t < kThreads; ++t) want += int64_t{kReportsEach} * (1000 + t);
  EXPECT_EQ(line.progress(), want);

  const std::string text = out.str();
  std::vector<std::string> lines;
  // Cuts the text at each carriage return. After the last one next is npos, which substr takes as
  // "the rest".
  for (size_t at = text.find('\r'); at != std::string::npos;) {
    const size_t next = text.find('\r', at + 1);
    lines.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  // No predicate was given, so each of the 16 * 500 = 8000 reports must have drawn a line. Passing
  // this also means that lines.front() exists below.
  ASSERT_EQ(lines.size(), size_t{kThreads} * kReportsEach);
  for (const std::string& l : lines) {
    // Lines written into each other would leave pieces of unequal length, or a piece that does not
    // end in the rate's unit.
    ASSERT_EQ(l.size(), lines.front().size()) << l;
    ASSERT_EQ(l.substr(l.size() - 2), "/s") << l;
  }
}

}  // namespace
}  // namespace brelvantis::cli
