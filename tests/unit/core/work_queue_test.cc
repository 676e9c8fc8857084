// SPDX-License-Identifier: MIT
#include "core/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

namespace brelvantis {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, FirstInFirstOutAndDrainedAfterClose) {
  BoundedQueue<int> queue(3);
  EXPECT_TRUE(queue.Push(1));
  EXPECT_TRUE(queue.Push(2));
  queue.Close();
  EXPECT_FALSE(queue.Push(3));  // closed: nothing more comes in
  EXPECT_EQ(queue.Pop(), 1);
  EXPECT_EQ(queue.Pop(), 2);
  EXPECT_EQ(queue.Pop(), std::nullopt);  // closed and empty: no wait
}

TEST(BoundedQueue, ASenderWaitsForRoom) {
  BoundedQueue<int> queue(1);
  ASSERT_TRUE(queue.Push(1));
  std::atomic<bool> pushed{false};
  std::jthread sender([&] { pushed = queue.Push(2); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushed);  // full: still waiting
  EXPECT_EQ(queue.Pop(), 1);
  sender.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(queue.Pop(), 2);
}

// A stop request ends every wait on the queue, and a stopped receiver takes no more values.
TEST(BoundedQueue, AStopEndsWaitsOnBothSides) {
  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.Push(1));
  BoundedQueue<int> empty(1);
  std::stop_source stop;
  std::future<bool> sender =
      std::async(std::launch::async, [&] { return full.Push(2, stop.get_token()); });
  std::future<std::optional<int>> receiver =
      std::async(std::launch::async, [&] { return empty.Pop(stop.get_token()); });
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  EXPECT_FALSE(sender.get());
  EXPECT_EQ(receiver.get(), std::nullopt);
  EXPECT_EQ(full.Pop(stop.get_token()), std::nullopt);  // a value is there, but stop was asked
  EXPECT_EQ(full.Pop(), 1);                             // it stays for anybody not stopped
}

// The way the download and the episode search use it: every job queued and the queue closed
// before the workers start, a small result queue, one result per job.
TEST(WorkerPool, EveryJobDoneOnceAndTheWorkersEnd) {
  constexpr int kJobs = 500;
  BoundedQueue<int> jobs(kJobs);
  for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(jobs.Push(i));
  jobs.Close();
  BoundedQueue<int> results(10);
  WorkerPool pool;
  EXPECT_EQ(pool.Start(8,
                       [&](std::stop_token stop) {
                         while (std::optional<int> job = jobs.Pop(stop))
                           results.Push(*job * 2, stop);
                       }),
            8u);
  std::multiset<int> seen;
  for (int i = 0; i < kJobs; ++i) seen.insert(*results.Pop());
  pool.Join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(seen.count(i * 2), 1u) << i;
}

// The collector leaves after the first result it wants: the pool's destructor stops the
// workers, also those blocked on a full result queue, and joins them.
TEST(WorkerPool, DestructorStopsAndJoinsWorkersBlockedOnAFullQueue) {
  BoundedQueue<int> jobs(100);
  for (int i = 0; i < 100; ++i) jobs.Push(i);
  jobs.Close();
  BoundedQueue<int> results(2);
  std::atomic<int> ended{0};
  {
    WorkerPool pool;
    pool.Start(4, [&](std::stop_token stop) {
      while (std::optional<int> job = jobs.Pop(stop)) {
        if (!results.Push(*job, stop)) break;
      }
      ++ended;
    });
    ASSERT_TRUE(results.Pop().has_value());
    std::this_thread::sleep_for(20ms);  // let the workers fill the queue and block
  }
  EXPECT_EQ(ended, 4);
}

TEST(WorkerPool, AStopFromAboveReachesTheWorkers) {
  std::stop_source above;
  std::atomic<int> stopped{0};
  WorkerPool pool(above.get_token());
  pool.Start(3, [&](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
    ++stopped;
  });
  above.request_stop();
  pool.Join();
  EXPECT_EQ(stopped, 3);
  EXPECT_TRUE(pool.Token().stop_requested());
}

TEST(WorkerPool, AParentStoppedAlreadyStopsThePoolAtOnce) {
  std::stop_source above;
  above.request_stop();
  WorkerPool pool(above.get_token());
  EXPECT_TRUE(pool.Token().stop_requested());
}

}  // namespace
}  // namespace brelvantis
