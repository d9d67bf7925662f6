// The Marshal module and the C interface over the dumper and the loader.
#include "marshal/marshal_internal.h"

namespace kx {

namespace {

// Both are filled in by init_marshal, so dump_to and marshal_s_dump depend on it having run first.
ID id_write, id_binmode;

VALUE dump_to(VALUE obj, VALUE port, long limit) {
    // The whole dump is built before the port is touched, so a dump that raises has written
    // nothing to it.
    VALUE str = marshal_dump_string(obj, limit);
    if (NIL_P(port)) return str;
    // binmode is optional and comes before the write, so it already applies to the dumped bytes.
    if (kx_respond_to(port, id_binmode)) kx_funcall(port, id_binmode, 0);
    kx_funcall(port, id_write, 1, str);
    return port;
}

// Marshal.dump(obj[, io][, limit])
VALUE marshal_s_dump(int argc, const VALUE *argv, VALUE) {
    VALUE obj, a1, a2;
    kx_scan_args(argc, argv, "12", &obj, &a1, &a2);
    VALUE port = Qnil;
    long limit = -1;
    // With three arguments the places are fixed: a1 is the port even when nil, and a nil a2 leaves
    // the limit at -1, which means no limit.
    if (argc == 3) {
        if (!NIL_P(a2)) limit = NUM2LONG(a2);
        port = a1;
    } else if (argc == 2) {
        // With two arguments the type decides: dump(obj, 5) sets the limit to 5 and returns a
        // String, while anything but a Fixnum is taken as the port.
        if (FIXNUM_P(a1)) limit = FIX2LONG(a1);
        else port = a1;
    }
    // Checked before dumping, so an unusable port fails without walking obj.
    if (!NIL_P(port) && !kx_respond_to(port, id_write)) kx_raise(kx_eTypeError, "instance of IO needed");
    return dump_to(obj, port, limit);
}

// Marshal.load(port[, proc])
VALUE marshal_s_load(int argc, const VALUE *argv, VALUE) {
    VALUE port, proc;
    kx_scan_args(argc, argv, "11", &port, &proc);
    return marshal_load_from(port, proc);
}

const kx_method_def marshal_functions[] = {
    {"dump", KX_METHOD_FUNC(marshal_s_dump), -1},
    {"load", KX_METHOD_FUNC(marshal_s_load), -1},
    {"restore", KX_METHOD_FUNC(marshal_s_load), -1},
};

}  // namespace

// IDs are compared with the interned form of each listed name, so extending the list in the header
// is enough to extend this test.
bool exception_state_id(ID id) {
    for (const char *name : kExceptionStateNames)
        if (id == kx_intern(name)) return true;
    return false;
}

bool dump_state_id(ID id) {
    for (const char *name : kDumpStateNames)
        if (id == kx_intern(name)) return true;
    return false;
}

void init_marshal() {
    id_write = kx_intern("write");
    id_binmode = kx_intern("binmode");
    VALUE m = kx_define_module("Marshal");
    kx_define_module_functions(m, marshal_functions, std::size(marshal_functions));
    kx_define_const(m, "MAJOR_VERSION", INT2FIX(KX_MARSHAL_MAJOR));
    kx_define_const(m, "MINOR_VERSION", INT2FIX(0));
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_marshal_dump(VALUE obj, VALUE port) {
    KX_API_CHECK(Qnil, T_NONE);
    return dump_to(obj, port, -1);
}

VALUE kx_marshal_load(VALUE port) {
    KX_API_CHECK(Qnil, T_NONE);
    return marshal_load_from(port, Qnil);
}

}  // extern "C"
