// Test hooks of the encoding registry.
#ifndef KESTRIN_HOST_ENCODING_ENCODING_INTERNAL_H
#define KESTRIN_HOST_ENCODING_ENCODING_INTERNAL_H

#include <string>
#include <vector>

#include "internal.h"

// Exported, so that tests can watch what the declarations did.
namespace kx {

// Starts (clearing the log) or stops recording the declaration calls
// (kx_charsetlist_*, kx_enc_set_base); they take effect either way.
KX_EXPORT void encoding_record_calls(bool on);
// The calls recorded, one a line: "declare NAME", "alias NAME TARGET",
// "replicate NAME TARGET", "base NAME BASE", "dummy NAME", "unicode NAME".
KX_EXPORT std::vector<std::string> encoding_recorded_calls();

}  // namespace kx

#endif
