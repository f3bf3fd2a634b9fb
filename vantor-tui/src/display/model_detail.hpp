#pragma once
// The single-model report of `info`: identity, score breakdown, resource needs,
// the mixture-of-experts layout, the fit on this machine, where to download
// GGUF builds and the analysis notes.

#include <string>

#include "analysis/fit_analysis.hpp"

namespace vantor {

// The report text; the download lines use the model hub's web address.
std::string format_model_detail(const FitResult& fit);
// The architecture's key/value cache the analysis worked out, as a report
// line, for a model whose architecture is known; empty otherwise.
std::string exact_cache_line(const FitResult& fit);
void print_model_detail(const FitResult& fit);

}  // namespace vantor
