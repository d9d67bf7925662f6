// Test support: the host's text joining, for text that starts with a
// literal (see kestrin/internal/concat.h for why).
#ifndef KESTRIN_TESTS_CONCAT_H
#define KESTRIN_TESTS_CONCAT_H

#include "kestrin/internal/concat.h"

namespace kxt {
using kx::concat;
}  // namespace kxt

#endif
