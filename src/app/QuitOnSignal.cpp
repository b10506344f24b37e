/*
 * The handler writes the signal's number as one byte into a socket pair; the notifier on the other
 * end wakes the event loop, where readSignal() emits requested(). The pair is global to the
 * process and belongs to the object that made it, which alone undoes the setup.
 */
#include "app/QuitOnSignal.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcQuit, "zel.app")

// [0] written by the handler, [1] read by the notifier.
int g_fds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent)
{
    // This object then has no notifier, so its destructor leaves the first one's handlers and pair
    // alone.
    if (g_fds[0] >= 0)
        return; // another object has them
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) {
        qCWarning(lcQuit) << "no socket pair: the client ends on SIGTERM without closing down";
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    // A handler never blocks, even when the pair is full of unread signals.
    ::fcntl(g_fds[0], F_SETFL, ::fcntl(g_fds[0], F_GETFL) | O_NONBLOCK);
    m_pNotifier = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &QuitOnSignal::readSignal);
    setHandler(onSignal);
}

QuitOnSignal::~QuitOnSignal()
{
    if (!m_pNotifier)
        return;
    // Handlers go first: a signal after the close would write to a descriptor that is closed or
    // reused.
    setHandler(SIG_DFL);
    m_pNotifier.reset();
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void QuitOnSignal::readSignal()
{
    unsigned char byte = 0;
    // Takes one byte per wake-up; if more wait, the notifier fires again.
    if (::read(g_fds[1], &byte, 1) != 1)
        return;
    qCInfo(lcQuit) << "signal" << int(byte) << "received: the client closes";
    emit requested(int(byte));
}
