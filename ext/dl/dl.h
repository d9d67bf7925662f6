// Shared by the dl module's units: the three native records, the classes
// and the conversions each unit offers the others.
#ifndef KESTRIN_EXT_DL_H
#define KESTRIN_EXT_DL_H

#include <cstdint>

#include "cptr_impl.h"
#include "kestrin.h"
#include "type_table.h"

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

extern VALUE kx_mDL, kx_eDLError, kx_eDLTypeError;
extern VALUE kx_cDLHandle, kx_cDLCFunc, kx_cDLCPtr;
extern ID kxdl_id_cdecl, kxdl_id_stdcall;

void Init_dlhandle();
void Init_dlcfunc();
void Init_dlptr();

VALUE kx_dlptr_new2(VALUE klass, void *ptr, long size, freefunc_t func);
VALUE kx_dlptr_new(void *ptr, long size, freefunc_t func);
VALUE kx_dlptr_malloc(long size, freefunc_t func);
void *kx_dlptr2cptr(VALUE val);

VALUE kx_dlcfunc_new(void (*func)(), int type, const char *name, ID calltype);
void *kx_dlcfunc2ptr(VALUE val);
int kx_dlcfunc_kind_p(VALUE obj);

#endif
