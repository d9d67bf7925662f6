// The conservative scan reads the callee-saved registers of the collecting
// thread: a VALUE that lives in them alone, rbp included (an ordinary
// register in code built without frame pointers), survives a collection.
#include <cstdint>

#include "kx_test.h"

// Decodes hidden ^ key into rbx, rbp and r12 to r15 and nowhere else,
// calls fn, and returns the value rbp holds afterwards.
extern "C" VALUE kxt_hold_in_callee_saved(VALUE hidden, VALUE key, void (*fn)());
asm(R"(
    .text
    .globl kxt_hold_in_callee_saved
    .type kxt_hold_in_callee_saved, @function
kxt_hold_in_callee_saved:
    push %rbp
    push %rbx
    push %r12
    push %r13
    push %r14
    push %r15
    sub $8, %rsp
    xor %rsi, %rdi
    mov %rdi, %rbx
    mov %rdi, %rbp
    mov %rdi, %r12
    mov %rdi, %r13
    mov %rdi, %r14
    mov %rdi, %r15
    xor %edi, %edi
    xor %esi, %esi
    call *%rdx
    mov %rbp, %rax
    add $8, %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbx
    pop %rbp
    ret
    .size kxt_hold_in_callee_saved, .-kxt_hold_in_callee_saved
)");

namespace {

constexpr VALUE kKey = 0x5a5a5a5a5a5a5a50;

// The new String, disguised: no word anywhere holds its address.
__attribute__((noinline)) VALUE hidden_string() { return kx_str_new_cstr("held in registers") ^ kKey; }

__attribute__((noinline)) void scrub_stack() {
    volatile char buf[16384];
    for (auto &c : buf) c = 0;
}

void collect_twice() {
    scrub_stack();
    kx_gc_start();
    kx_gc_start();
}

TEST(RegisterScan, ValueOnlyInCalleeSavedRegistersSurvives) {
    VALUE hidden = hidden_string();
    scrub_stack();
    VALUE str = kxt_hold_in_callee_saved(hidden, kKey, collect_twice);
    ASSERT_EQ(KX_TYPE(str), T_STRING);
    EXPECT_EQ(kxt::text(str), "held in registers");
}

}  // namespace
