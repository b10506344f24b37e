#pragma once
// Outgoing TCP connections that send each write at once.
//
// Qt 5's HTTP layer writes a request's headers and its body in two sends and
// never turns off Nagle's algorithm on its sockets. The body then waits for
// the peer to acknowledge the headers, and a peer that delays its
// acknowledgements (40 ms on Linux, up to 200 ms elsewhere) adds that delay
// to every POST and PUT. The sync engines send one small request per file, so
// this wait, not the network, set their pace.
//
// Once enabled, every TCP connection this process opens over IPv4 or IPv6
// gets TCP_NODELAY before it connects; other sockets (local sockets, UDP) are
// left as they are. Enabling links the layer into the program; it stays on for
// the rest of the process unless disabled.

namespace LowDelaySockets {

void enable();
void disable();
bool isEnabled();

// Whether TCP_NODELAY is set on the socket `fd` (false when it is not a TCP
// socket or cannot be asked).
bool hasNoDelay(int fd);

} // namespace LowDelaySockets
