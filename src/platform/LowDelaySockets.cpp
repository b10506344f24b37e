#include "platform/LowDelaySockets.h"

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

std::atomic<bool> g_enabled{ false };

using ConnectFn = int (*)(int, const struct sockaddr*, socklen_t);

ConnectFn systemConnect()
{
    // The C library's own connect, found past this definition.
    static const ConnectFn fn = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
    return fn;
}

bool isTcpOverIp(int fd, const struct sockaddr* address)
{
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        return false;
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

} // namespace

// Every connect of the process comes here first: the executable's definition
// is found before the C library's, Qt's included. The option is set before
// the connection is made, so the first request on it already benefits; a
// failure to set it changes nothing else.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    if (g_enabled.load(std::memory_order_relaxed) && isTcpOverIp(fd, address)) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const ConnectFn fn = systemConnect();
    if (!fn) {
        errno = ENOSYS;
        return -1;
    }
    return fn(fd, address, length);
}

namespace LowDelaySockets {

void enable()
{
    g_enabled.store(true);
}

void disable()
{
    g_enabled.store(false);
}

bool isEnabled()
{
    return g_enabled.load();
}

bool hasNoDelay(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

} // namespace LowDelaySockets
