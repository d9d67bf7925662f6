// The socket module's entry: BasicSocket, Socket, SocketError, the socket
// classes, Addrinfo and the constants, in that order.
#include "socket.h"

VALUE ksock_eSocket, ksock_cSocket, ksock_cBasicSocket;

namespace {

void ksock_init_socket_init() {
    kx_gc_register_address(&ksock_eSocket);
    ksock_eSocket = kx_define_class("SocketError", kx_eStandardError);
    ksock_init_ipsocket();
    ksock_init_tcpsocket();
    ksock_init_tcpserver();
    ksock_init_udpsocket();
    ksock_init_unixsocket();
    ksock_init_unixserver();
    ksock_init_sockopt();
    ksock_init_addrinfo();
    ksock_init_socket_constants();
}

}  // namespace

extern "C" KX_EXPORT void Init_socket(void) {
    kx_gc_register_address(&ksock_cBasicSocket);
    ksock_cBasicSocket = kx_define_class("BasicSocket", kx_cIO);
    ksock_init_basicsocket();
    kx_gc_register_address(&ksock_cSocket);
    ksock_cSocket = kx_define_class("Socket", ksock_cBasicSocket);
    ksock_init_socket_init();
    ksock_init_socket_class();
}
