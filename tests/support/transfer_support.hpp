#pragma once
// Used only by tests: draining a transfer and reading what it reported.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "providers/transfer.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace vantor::testkit {

// Every event of a transfer until the channel closes (bounded by `limit`).
inline std::vector<TransferEvent> drain(TransferReceiver& rx,
                                        std::chrono::seconds limit = std::chrono::seconds(20)) {
  std::vector<TransferEvent> events;
  auto deadline = std::chrono::steady_clock::now() + limit;
  TransferEvent e;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = rx.try_recv(e);
    if (status == TransferReceiver::Status::Closed) break;
    if (status == TransferReceiver::Status::Event) {
      events.push_back(e);
      continue;
    }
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

inline std::string error_of(const std::vector<TransferEvent>& events) {
  if (events.empty()) return "<no events>";
  if (auto* e = std::get_if<TransferError>(&events.back())) return e->message;
  return "<not an error>";
}

}  // namespace vantor::testkit
