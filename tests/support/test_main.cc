// Starts the interpreter once per test binary, then runs the tests.
#include <gtest/gtest.h>

#include "kestrin/internal/startup.h"

int main(int argc, char **argv) {
    VALUE stack_base;
    kestrin_init_stack(&stack_base);
    kestrin_init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
