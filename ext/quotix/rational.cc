// quotix/rational: switches on the interpreter's rational canonicalisation.
#include "kestrin/internal/startup.h"

extern "C" KX_EXPORT void Init_rational(void) {
    nurat_canonicalization(1);
}
