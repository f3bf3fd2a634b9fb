/*
 * Runs a transfer to its end in a test and checks what it sent, while keeping changes to the
 * environment and the disk inside one scope. drain polls a receiver into a vector, which
 * expect_single_final_event and error_of then examine. ScopedEnv and TempDir undo their work in
 * their destructors, so a test that returns early on a failed ASSERT still cleans up.
 */
#pragma once
// Helpers for provider tests: draining a transfer, scoped environment changes
// and temporary directories.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "providers/transfer.hpp"

namespace vantor::testing {

// Every event of a transfer until the channel closes (bounded by `limit`).
inline std::vector<TransferEvent> drain(TransferReceiver& rx,
                                        std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::vector<TransferEvent> events;
  auto deadline = std::chrono::steady_clock::now() + limit;
  TransferEvent e;
  // The deadline ends the wait for a worker that keeps its channel open; the caller then gets
  // whatever arrived by that time.
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = rx.try_recv(e);
    if (status == TransferReceiver::Status::Closed) break;
    if (status == TransferReceiver::Status::Event) {
      events.push_back(e);
      continue;
    }
    // Reached on Empty alone, so queued events are taken without a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return events;
}

// Exactly one final event, and it is the last one.
inline void expect_single_final_event(const std::vector<TransferEvent>& events) {
  ASSERT_FALSE(events.empty());
  int finals = 0;
  for (const auto& e : events) finals += std::holds_alternative<TransferProgress>(e) ? 0 : 1;
  EXPECT_EQ(finals, 1);
  EXPECT_FALSE(std::holds_alternative<TransferProgress>(events.back()));
}

// Looks at the last event alone; the bracketed texts make a failed comparison show what was there
// instead.
inline std::string error_of(const std::vector<TransferEvent>& events) {
  if (events.empty()) return "<no events>";
  if (auto* e = std::get_if<TransferError>(&events.back())) return e->message;
  return "<not an error>";
}

class ScopedEnv {
 public:
  // An absent value unsets the variable. The name pointer is kept for the destructor, so it must
  // outlive this object.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, since setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct TempDir {
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer it can modify.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing a filesystem_error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// Writes an executable shell script.
inline void write_script(const std::string& path, const std::string& body) {
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(("#!/bin/sh\n" + body).c_str(), f);
  std::fclose(f);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace vantor::testing
