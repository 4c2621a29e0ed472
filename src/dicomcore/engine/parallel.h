// Ordered parallel work over a list of files.
//
// The work of each file runs on a small pool of threads, but its result is
// handed to the caller's thread strictly in index order, so whatever the
// caller builds from the results (records, failure rows, progress) is the
// same as in a plain loop. A bounded window of results in flight keeps
// memory to a small fixed number of results; each worker holds one file at
// a time. The window is eight results a worker, so that one slow file (a
// long sync, a thread the system set aside) does not stop the others.
//
// A cancel flag, when given, is polled before each file is handed out. Once
// it is set no new file starts; every file already started still runs to
// its end and is consumed, in order, so the files handled are always the
// leading run [0, k) of the list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tw::detail {

inline bool cancelRequested(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

// Runs work(i) for every i in [0, count) and calls consume(i, result) on the
// calling thread in increasing order of i. consume returns false to stop:
// no further work starts, running work finishes, and the call returns. An
// exception thrown by work is rethrown here, after every thread has ended.
// Returns true when the cancel flag kept some file from starting (files the
// flag was set after, all started, do not count as cancelled).
template <class T, class Work, class Consume>
bool orderedParallel(std::size_t count, unsigned workers, Work&& work, Consume&& consume,
                     const std::atomic<bool>* cancel = nullptr) {
  if (workers <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (cancelRequested(cancel)) return true;
      T result = work(i);
      if (!consume(i, std::move(result))) return false;
    }
    return false;
  }
  const std::size_t window = std::size_t{workers} * 8;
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
  bool cancelled = false;    // the flag was seen: no index from `next` on starts

  auto loop = [&] {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(m);
        workerCv.wait(lock, [&] { return stop || cancelled || next >= count || next < consumed + window; });
        if (stop || cancelled || next >= count) return;
        if (cancelRequested(cancel)) {
          cancelled = true;
          lock.unlock();
          mainCv.notify_one();
          workerCv.notify_all();
          return;
        }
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
  bool stoppedByCancel = false;
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(loop);
    for (std::size_t i = 0; i < count; ++i) {
      Slot taken;
      {
        std::unique_lock lock(m);
        mainCv.wait(lock, [&] { return slots[i % window].ready || (cancelled && i >= next); });
        if (!slots[i % window].ready) {
          stoppedByCancel = true;
          break;
        }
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
  return stoppedByCancel;
}

}  // namespace tw::detail
