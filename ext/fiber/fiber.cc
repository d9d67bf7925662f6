// fiber: switches on the interpreter's extra Fiber operations.
#include "kestrin/internal/startup.h"

extern "C" KX_EXPORT void Init_fiber(void) {
    kestrin_Init_Fiber_as_Coroutine();
}
