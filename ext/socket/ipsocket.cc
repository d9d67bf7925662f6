// IPSocket: the address queries and receive of internet sockets, and the
// reverse-lookup flag that their address methods take.
#include "socket.h"

VALUE kx_cIPSocket;

namespace {

ID id_numeric, id_hostname;

}  // namespace

int ksock_revlookup_flag(VALUE revlookup, int *norevlookup) {
    if (revlookup == Qtrue) {
        *norevlookup = 0;
        return 1;
    }
    if (revlookup == Qfalse) {
        *norevlookup = 1;
        return 1;
    }
    if (NIL_P(revlookup)) return 0;
    kx_check_type(revlookup, T_SYMBOL);
    ID id = SYM2ID(revlookup);
    if (id == id_numeric) {
        *norevlookup = 1;
        return 1;
    }
    if (id == id_hostname) {
        *norevlookup = 0;
        return 1;
    }
    kx_raise(kx_eArgError, "invalid reverse_lookup flag: :%s", kx_id2name(id));
}

void ksock_init_ipsocket(void) {
    id_numeric = kx_intern("numeric");
    id_hostname = kx_intern("hostname");
}
