// What every fuzz target shares: a failed robustness check stops the run with its reason, so
// that libFuzzer keeps the input as a crash. The checks themselves are those the robustness
// tests run (testkit/robust_checks.hpp).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv::fuzz {

inline void Require(const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "\n==== robustness check failed ====\n%s\n", failure.c_str());
  std::abort();
}

}  // namespace kv::fuzz
