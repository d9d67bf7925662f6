// Shared by the dl module's units: the three native records, the classes
// and the conversions each unit offers the others.
#ifndef KESTRIN_EXT_DL_H
#define KESTRIN_EXT_DL_H

#include <cstdint>

#include "kestrin.h"
#include "shared/cptr_impl.h"
#include "shared/type_table.h"

using dl_cptr_impl::freefunc_t;

// The unit in which arguments reach a C function and callbacks receive
// them: one integer-class register or stack slot of the x86-64 C
// convention.
typedef uintptr_t dl_word;

enum { DL_MAX_CALLBACK = 5, DLSTACK_SIZE = 20 };

struct cfunc_data {
    void *ptr;
    char *name;
    int type;
    ID calltype;
    VALUE wrap;
};

extern VALUE dl_mDL, dl_eDLError, dl_eDLTypeError;
extern VALUE dl_cDLHandle, dl_cDLCFunc, dl_cDLCPtr;
extern ID dl_id_cdecl, dl_id_stdcall;

void Init_dlhandle();
void Init_dlcfunc();
void Init_dlptr();

VALUE dl_dlptr_new2(VALUE klass, void *ptr, long size, freefunc_t func);
VALUE dl_dlptr_new(void *ptr, long size, freefunc_t func);
VALUE dl_dlptr_malloc(long size, freefunc_t func);
void *dl_dlptr2cptr(VALUE val);

VALUE dl_dlcfunc_new(void (*func)(), int type, const char *name, ID calltype);
void *dl_dlcfunc2ptr(VALUE val);
int dl_dlcfunc_kind_p(VALUE obj);

#endif
