// The encoding declarations a test sees being made, one a line: "declare
// NAME", "declare_in NAME FEATURE ENTRY", "declare_single_byte NAME",
// "alias NAME TARGET", "replicate NAME TARGET", "base NAME BASE", "dummy
// NAME", "unicode NAME".
#ifndef KESTRIN_TESTS_ENC_REGISTRY_CALL_LOG_H
#define KESTRIN_TESTS_ENC_REGISTRY_CALL_LOG_H

#include <string>
#include <vector>

namespace registry_test {

// Records the declaration calls made while it lives (one log at a time).
class CallLog {
  public:
    CallLog();
    ~CallLog();
    CallLog(const CallLog &) = delete;
    CallLog &operator=(const CallLog &) = delete;
    const std::vector<std::string> &calls() const { return calls_; }

  private:
    std::vector<std::string> calls_;
};

}  // namespace registry_test

#endif
