/* Compiled as C: every public header must stay C-clean. */
#include "kestrin.h"
#include "kestrin/internal/checks.h"
#include "kestrin/internal/coverage.h"
#include "kestrin/internal/heap.h"
#include "kestrin/internal/host_api.h"
#include "kestrin/internal/onigenc.h"
#include "kestrin/internal/parser.h"
#include "kestrin/internal/startup.h"
