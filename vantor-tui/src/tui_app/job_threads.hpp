#pragma once
// The threads of the interface's background work (availability checks,
// transfer starts, installed-model refreshes). Each job runs on a
// std::jthread and is handed its stop token; it reports through a Channel,
// never by touching the state. The interface thread joins finished jobs as it
// polls. When the owner goes away every job is asked to stop; one still
// waiting on the network or on another program cannot be interrupted there
// (those calls have their own time limits), so it is left to finish on its
// own and its token keeps it from starting anything new: closing the
// interface never waits for the network.

#include <atomic>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vantor {

class JobThreads {
 public:
  JobThreads() = default;
  JobThreads(JobThreads&&) noexcept = default;
  JobThreads& operator=(JobThreads&& other) noexcept {
    if (this != &other) {
      release();
      jobs_ = std::move(other.jobs_);
    }
    return *this;
  }
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;
  ~JobThreads() { release(); }

  // Runs `work(std::stop_token)` on a new thread. False when the system
  // refused a thread; the work has then not run.
  template <class Work>
  bool start(Work work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
    try {
      thread = std::jthread([done, work = std::move(work)](std::stop_token stop) mutable {
        struct MarkDone {
          std::atomic<bool>& flag;
          ~MarkDone() { flag.store(true, std::memory_order_release); }
        } mark{*done};
        work(stop);
      });
    } catch (const std::system_error&) {
      return false;
    }
    jobs_.push_back(Job{std::move(thread), std::move(done)});
    return true;
  }

  // Joins the jobs that have finished.
  void reap() {
    for (Job& job : jobs_)
      if (job.done->load(std::memory_order_acquire) && job.thread.joinable()) job.thread.join();
    std::erase_if(jobs_, [](const Job& job) { return !job.thread.joinable(); });
  }

  // Jobs started and not yet reaped; used only by tests.
  std::size_t count() const { return jobs_.size(); }

 private:
  struct Job {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void release() {
    for (Job& job : jobs_) {
      job.thread.request_stop();
      if (job.done->load(std::memory_order_acquire)) {
        job.thread.join();
      } else {
        job.thread.detach();
      }
    }
    jobs_.clear();
  }

  std::vector<Job> jobs_;
};

}  // namespace vantor
