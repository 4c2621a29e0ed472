// Ordered parallel work over a list of files.
//
// The work of each file runs on a small pool of threads, but its result is
// handed to the caller's thread strictly in index order, so whatever the
// caller builds from the results (records, failure rows, progress) is the
// same as in a plain loop. A bounded window of results in flight keeps
// memory to a small fixed number of files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tw::detail {

// Runs work(i) for every i in [0, count) and calls consume(i, result) on the
// calling thread in increasing order of i. consume returns false to stop:
// no further work starts, running work finishes, and the call returns. An
// exception thrown by work is rethrown here, after every thread has ended.
template <class T, class Work, class Consume>
void orderedParallel(std::size_t count, unsigned workers, Work&& work, Consume&& consume) {
  if (workers <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      T result = work(i);
      if (!consume(i, std::move(result))) return;
    }
    return;
  }
  const std::size_t window = workers + 1;
  struct Slot {
    std::optional<T> value;
    std::exception_ptr error;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  std::mutex m;
  std::condition_variable workerCv, mainCv;
  std::size_t next = 0;      // next index to start
  std::size_t consumed = 0;  // indices below this were handed to consume
  bool stop = false;

  auto loop = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(m);
        workerCv.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
        if (stop || next >= count) return;
        i = next++;
      }
      Slot local;
      try {
        local.value.emplace(work(i));
      } catch (...) {
        local.error = std::current_exception();
      }
      {
        std::lock_guard lock(m);
        Slot& s = slots[i % window];
        s.value = std::move(local.value);
        s.error = local.error;
        s.ready = true;
      }
      mainCv.notify_one();
    }
  };

  std::vector<std::thread> threads;
  auto finish = [&] {
    {
      std::lock_guard lock(m);
      stop = true;
    }
    workerCv.notify_all();
    for (auto& t : threads) t.join();
    threads.clear();
  };
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(loop);
    for (std::size_t i = 0; i < count; ++i) {
      Slot taken;
      {
        std::unique_lock lock(m);
        mainCv.wait(lock, [&] { return slots[i % window].ready; });
        taken = std::move(slots[i % window]);
        slots[i % window] = Slot{};
        consumed = i + 1;
      }
      workerCv.notify_all();
      if (taken.error) std::rethrow_exception(taken.error);
      if (!consume(i, std::move(*taken.value))) break;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace tw::detail
