// The socket module's entry: SocketError, the socket classes and Addrinfo.
#include "socket.h"

VALUE kx_eSocket, kx_cSocket, kx_cBasicSocket;

extern "C" KX_EXPORT void Init_socket(void) {
    kx_gc_register_address(&kx_cBasicSocket);
    kx_cBasicSocket = kx_define_class("BasicSocket", kx_cIO);
    kx_gc_register_address(&kx_cSocket);
    kx_cSocket = kx_define_class("Socket", kx_cBasicSocket);
    kx_gc_register_address(&kx_eSocket);
    kx_eSocket = kx_define_class("SocketError", kx_eStandardError);
    // The socket classes proper (IPSocket to UNIXServer, Socket::Option)
    // join here, before Addrinfo, as they are built.
    ksock_init_sockopt();
    ksock_init_addrinfo();
    ksock_init_socket_constants();
    ksock_init_socket_resolve_methods();
    ksock_init_socket_address_methods();
}
