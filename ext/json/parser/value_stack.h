// The values of the Arrays and Hashes being parsed, kept on one stack until
// each container is complete, so that it is built once at its final size.
// The parser's mark function marks what the stack holds.
#ifndef KESTRIN_EXT_JSON_PARSER_VALUE_STACK_H
#define KESTRIN_EXT_JSON_PARSER_VALUE_STACK_H

#include "kestrin.h"

namespace json_parser {

class ValueStack {
  public:
    ValueStack() = default;
    ValueStack(const ValueStack &) = delete;
    ValueStack &operator=(const ValueStack &) = delete;
    ~ValueStack() { kestrin_xfree(values_); }

    long size() const { return size_; }
    const VALUE *at(long i) const { return values_ + i; }

    void push(VALUE v) {
        if (size_ == capa_) grow();
        values_[size_++] = v;
    }

    // Drops the values from position n on.
    void truncate(long n) { size_ = n; }

    // Marking reads each value's record, a cache miss on a large stack
    // (the elements of a long outer Array): ask for it a few values ahead.
    template <class Mark>
    void mark(Mark mark) const {
        constexpr long kAhead = 8;
        for (long i = 0; i < size_; i++) {
            if (i + kAhead < size_ && !SPECIAL_CONST_P(values_[i + kAhead]))
                __builtin_prefetch(reinterpret_cast<const void *>(values_[i + kAhead]));
            mark(values_[i]);
        }
    }

  private:
    void grow() {
        long capa = capa_ ? 2 * capa_ : 64;
        values_ = static_cast<VALUE *>(kestrin_xrealloc2(values_, static_cast<size_t>(capa), sizeof(VALUE)));
        capa_ = capa;
    }

    VALUE *values_ = nullptr;
    long size_ = 0;
    long capa_ = 0;
};

// Restores the stack's height however the parse of one container ends.
class StackFrame {
  public:
    explicit StackFrame(ValueStack &stack) : stack_(stack), base_(stack.size()) {}
    StackFrame(const StackFrame &) = delete;
    StackFrame &operator=(const StackFrame &) = delete;
    ~StackFrame() { stack_.truncate(base_); }

    long count() const { return stack_.size() - base_; }
    const VALUE *values() const { return stack_.at(base_); }

  private:
    ValueStack &stack_;
    long base_;
};

}  // namespace json_parser

#endif
