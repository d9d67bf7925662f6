// quotix/rational: switches on the interpreter's rational canonicalisation.
#include "kestrin/internal/startup.h"

extern "C" KX_EXPORT void Init_rational(void) {
    kestrin_nurat_canonicalization(1);
}
