#pragma once

// The TOML library, as every reader of the operator's files includes it.
// toml++ 3.3.0 asserts where its own error handling copes (a table header
// or a key that begins with a character no key begins with, as "[~"):
// with assertions on, such a typo in an operator's file would abort the
// program instead of becoming a finding, as it does in a release build.
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>
