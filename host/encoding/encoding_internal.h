// Internals shared by the files of the encoding registry.
#ifndef KESTRIN_HOST_ENCODING_ENCODING_INTERNAL_H
#define KESTRIN_HOST_ENCODING_ENCODING_INTERNAL_H

#include "internal.h"

#endif
