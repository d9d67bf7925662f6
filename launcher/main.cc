// The kestrin program: prepares the process and hands the command line to
// the interpreter runtime, whose status becomes the exit status.
#include <clocale>

#include "kestrin/internal/startup.h"

int main(int argc, char **argv) {
    setlocale(LC_CTYPE, "");
    kestrin_sysinit(&argc, &argv);
    {
        VALUE variable_in_this_stack_frame;
        kestrin_init_stack(&variable_in_this_stack_frame);
        kestrin_init();
        return kestrin_run_node(kestrin_options(argc, argv));
    }
}
