// continuation: switches on the interpreter's Continuation class.
#include "kestrin/internal/startup.h"

extern "C" KX_EXPORT void Init_continuation(void) {
    kestrin_Init_Continuation_body();
}
