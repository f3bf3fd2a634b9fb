#pragma once
// Used only by tests: an analysis result points at its catalog model, so a
// model a test makes up for a result has to outlive it. kept() holds such
// models for the rest of the test run.

#include <deque>
#include <mutex>
#include <utility>

#include "analysis/fit_analysis.hpp"

namespace vantor::testkit {

inline const CatalogModel* kept(CatalogModel model) {
  static std::mutex mutex;
  static std::deque<CatalogModel> models;  // a deque never moves what it holds
  std::lock_guard lock(mutex);
  return &models.emplace_back(std::move(model));
}

// The result with a changed copy of its model: `change` edits the copy.
template <typename Change>
FitResult with_model(FitResult fit, Change change) {
  CatalogModel model = *fit.model;
  change(model);
  fit.model = kept(std::move(model));
  return fit;
}

}  // namespace vantor::testkit
