// Klient - LAN messenger
#include "app/SessionBusCheck.h"
#include "platform/gui/X11.h"

#include <QFile>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace App {

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(int fd, short events, Clock::time_point until)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

class Socket
{
public:
    explicit Socket(int fd) : fd(fd) {}
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    const int fd;
};

// How connecting to one entry went.
enum class Reached { Connected, FailedAtOnce, TimedOut };

Reached connectTo(const Socket &s, const sockaddr *address, socklen_t length, Clock::time_point until)
{
    if (s.fd < 0)
        return Reached::FailedAtOnce;
    if (::connect(s.fd, address, length) == 0)
        return Reached::Connected;
    if (errno != EINPROGRESS && errno != EAGAIN)
        return Reached::FailedAtOnce;  // no such socket, or refused: D-Bus goes on to the next entry
    if (!waitFor(s.fd, POLLOUT, until))
        return Reached::TimedOut;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error == 0 ? Reached::Connected : Reached::FailedAtOnce;
}

std::optional<sockaddr_un> unixAddress(const SessionBusCheck::Entry &entry, socklen_t *length)
{
    QByteArray path;
    bool abstract = false;
    if (entry.values.contains("path")) {
        path = entry.values.value("path");
    } else if (entry.values.contains("abstract")) {
        path = entry.values.value("abstract");
        abstract = true;
    } else if (entry.values.value("runtime") == "yes") {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return std::nullopt;
        path = runtime + "/bus";
    }
    sockaddr_un out{};
    const size_t offset = abstract ? 1 : 0;  // abstract: a leading NUL
    if (path.isEmpty() || offset + size_t(path.size()) >= sizeof out.sun_path)
        return std::nullopt;
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path + offset, path.constData(), size_t(path.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()) + (abstract ? 0 : 1));
    return out;
}

bool sendAll(const Socket &s, const QByteArray &bytes, Clock::time_point until)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(s.fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(s.fd, POLLOUT, until))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// What came back: at least `want` bytes, or a line when want is 0; nothing
// by the deadline, or the end of the connection, is no value.
std::optional<QByteArray> receive(const Socket &s, QByteArray &pending, qsizetype want, Clock::time_point until)
{
    for (;;) {
        if (want == 0) {
            const qsizetype end = pending.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 2);
                return line;
            }
        } else if (pending.size() >= want) {
            return pending;
        }
        if (pending.size() > 4096 || !waitFor(s.fd, POLLIN, until))
            return std::nullopt;
        char buffer[512];
        const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return QByteArray();  // closed: whoever connects next fails at once
        if (n > 0)
            pending.append(buffer, n);
    }
}

// A method call with no arguments, as D-Bus writes it (little-endian).
QByteArray methodCall(quint32 serial, const QByteArray &destination, const QByteArray &path, const QByteArray &interface,
                      const QByteArray &member, char flags = 0)
{
    QByteArray m;
    const auto align = [&m](int n) {
        while (m.size() % n)
            m.append('\0');
    };
    const auto u32 = [&](quint32 v) {
        align(4);
        for (int i = 0; i < 4; ++i)
            m.append(char((v >> (8 * i)) & 0xFF));
    };
    m.append('l');
    m.append('\x01');  // method call
    m.append(flags);
    m.append('\x01');  // version 1
    u32(0);            // body length
    u32(serial);
    const qsizetype lengthAt = m.size();
    u32(0);
    align(8);
    const qsizetype start = m.size();
    const auto field = [&](char code, char type, const QByteArray &value) {
        align(8);
        m.append(code);
        m.append('\x01');
        m.append(type);
        m.append('\0');
        u32(quint32(value.size()));
        m.append(value);
        m.append('\0');
    };
    field(1, 'o', path);
    field(2, 's', interface);
    field(3, 's', member);
    field(6, 's', destination);
    const quint32 fields = quint32(m.size() - start);
    for (int i = 0; i < 4; ++i)
        m[lengthAt + i] = char((fields >> (8 * i)) & 0xFF);
    align(8);
    return m;
}

// The bus daemon's Hello, the first call of every connection.
QByteArray helloCall()
{
    return methodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
}

// What Qt's accessibility bridge asks the session bus: the accessibility
// bus's address. Not to start a service that is not running, as Qt would
// not ask one.
constexpr quint32 accessibilitySerial = 2;
QByteArray accessibilityCall()
{
    return methodCall(accessibilitySerial, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                      '\x02' /* NO_AUTO_START */);
}

// What Qt's bridge asks first of the accessibility bus: the registry's
// registered events. The registry is a process of its own behind the bus
// daemon; one that hangs holds the bridge's blocking calls.
constexpr quint32 registrySerial = 2;
QByteArray registryCall()
{
    return methodCall(registrySerial, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                      "GetRegisteredEvents", '\x02' /* NO_AUTO_START */);
}

// One whole message from the front of pending, if it is there: its type,
// the serial it replies to (0 if none) and its body's first string (the
// reply's address); nullopt when more bytes are needed, a type of 0 for
// bytes that are no message.
struct Message
{
    int type = 0;
    quint32 replyTo = 0;
    QByteArray firstString;
};
std::optional<Message> takeMessage(QByteArray &pending)
{
    if (pending.size() < 16)
        return std::nullopt;
    const bool little = pending[0] == 'l';
    if (!little && pending[0] != 'B')
        return Message{};
    const auto u32at = [&pending, little](qsizetype at) -> std::optional<quint32> {
        if (at < 0 || at + 4 > pending.size())
            return std::nullopt;
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v |= quint32(quint8(pending[at + (little ? i : 3 - i)])) << (8 * i);
        return v;
    };
    const quint32 bodyLength = *u32at(4);
    const quint32 fieldsLength = *u32at(12);
    if (bodyLength > (1u << 20) || fieldsLength > (1u << 16))
        return Message{};
    const qsizetype bodyAt = (16 + qsizetype(fieldsLength) + 7) / 8 * 8;
    const qsizetype total = bodyAt + qsizetype(bodyLength);
    if (pending.size() < total)
        return std::nullopt;
    Message message;
    message.type = quint8(pending[1]);
    // The header's fields: a code, a one-letter signature, a value.
    for (qsizetype at = 16; at + 4 <= 16 + qsizetype(fieldsLength);) {
        at = (at + 7) / 8 * 8;
        if (at + 4 > 16 + qsizetype(fieldsLength))
            break;
        const char code = pending[at];
        const char type = pending[at + 2];
        at += 4;
        if (type == 'u') {
            at = (at + 3) / 4 * 4;
            if (code == 5)
                message.replyTo = u32at(at).value_or(0);
            at += 4;
        } else if (type == 's' || type == 'o') {
            at = (at + 3) / 4 * 4;
            at += 4 + qsizetype(u32at(at).value_or(0)) + 1;
        } else if (type == 'g') {
            at += 1 + quint8(pending[at]) + 1;
        } else {
            break;  // no other type is sent in a header
        }
    }
    if (const std::optional<quint32> length = u32at(bodyAt); length && bodyAt + 4 + qsizetype(*length) <= total)
        message.firstString = pending.mid(bodyAt + 4, qsizetype(*length));
    pending.remove(0, total);
    return message;
}

// The login and the first call, as D-Bus makes them; with accessibility
// given, the accessibility bus's address is asked for too and put there,
// empty when the session bus has none to give; with registry, the
// accessibility registry is asked what the bridge asks it, and must answer
// (an error counts: nobody there fails the bridge at once too).
SessionBusCheck::Verdict roundTrip(const Socket &s, bool unixSocket, Clock::time_point until,
                                   QByteArray *accessibility, bool registry)
{
    using Verdict = SessionBusCheck::Verdict;
    const QByteArray uid = QByteArray::number(uint(::getuid())).toHex();
    if (!sendAll(s, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", until))
        return Verdict::Silent;
    QByteArray pending;
    for (;;) {
        const std::optional<QByteArray> line = receive(s, pending, 0, until);
        if (!line)
            return Verdict::Silent;
        if (line->isEmpty() || line->startsWith("REJECTED"))
            return Verdict::Answers;  // closed, or refused: D-Bus gives up at once
        if (line->startsWith("OK "))
            break;
        // Anything else, D-Bus answers with ERROR and waits for a better word.
        if (!sendAll(s, "ERROR\r\n", until))
            return Verdict::Silent;
    }
    if (unixSocket) {
        if (!sendAll(s, "NEGOTIATE_UNIX_FD\r\n", until))
            return Verdict::Silent;
        const std::optional<QByteArray> line = receive(s, pending, 0, until);
        if (!line)
            return Verdict::Silent;
    }
    const QByteArray second = accessibility ? accessibilityCall() : registry ? registryCall() : QByteArray();
    if (!sendAll(s, "BEGIN\r\n" + helloCall() + second, until))
        return Verdict::Silent;
    // A message's fixed header is 16 bytes.
    if (!receive(s, pending, 16, until))
        return Verdict::Silent;
    if (registry) {
        for (;;) {
            const std::optional<Message> message = takeMessage(pending);
            if (message && (message->type == 0 || message->replyTo == registrySerial))
                return Verdict::Answers;
            if (message)
                continue;
            const std::optional<QByteArray> more = receive(s, pending, pending.size() + 1, until);
            if (!more || more->isEmpty())
                return more ? Verdict::Answers : Verdict::Silent;  // closed: the bridge fails at once too
        }
    }
    if (!accessibility)
        return Verdict::Answers;
    // The daemon answers at once, with an error where nobody has the name.
    for (;;) {
        const std::optional<Message> message = takeMessage(pending);
        if (!message) {
            const std::optional<QByteArray> more = receive(s, pending, pending.size() + 1, until);
            if (!more || more->isEmpty())
                return Verdict::Answers;  // the session bus answered; no address came in time
            continue;
        }
        if (message->type == 0)
            return Verdict::Answers;
        if (message->replyTo == accessibilitySerial) {
            // A method's return gives the address; an error (nobody has the
            // name) an empty one. Without an answer in time it stays null.
            *accessibility = message->type == 2 ? message->firstString : QByteArray("");
            return Verdict::Answers;
        }
    }
}

// One entry: whether it decides (D-Bus connects to it), and how.
std::optional<SessionBusCheck::Verdict> tryEntry(const SessionBusCheck::Entry &entry, Clock::time_point until,
                                                 QByteArray *accessibility, bool registry)
{
    using Verdict = SessionBusCheck::Verdict;
    if (entry.transport == "unix") {
        socklen_t length = 0;
        const std::optional<sockaddr_un> address = unixAddress(entry, &length);
        if (!address)
            return std::nullopt;  // not one a client connects to
        const Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        switch (connectTo(s, reinterpret_cast<const sockaddr *>(&*address), length, until)) {
        case Reached::FailedAtOnce:
            return std::nullopt;
        case Reached::TimedOut:
            return Verdict::Silent;
        case Reached::Connected:
            return roundTrip(s, true, until, accessibility, registry);
        }
    }
    if (entry.transport == "tcp" || entry.transport == "nonce-tcp") {
        const QByteArray host = entry.values.value("host", "localhost");
        const QByteArray port = entry.values.value("port", "0");
        addrinfo hints{};
        const QByteArray family = entry.values.value("family");
        hints.ai_family = family == "ipv4" ? AF_INET : family == "ipv6" ? AF_INET6 : AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
            return std::nullopt;
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, &freeaddrinfo);
        for (addrinfo *a = found; a; a = a->ai_next) {
            const Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
            const Reached reached = connectTo(s, a->ai_addr, a->ai_addrlen, until);
            if (reached == Reached::TimedOut)
                return Verdict::Silent;
            if (reached == Reached::FailedAtOnce)
                continue;
            if (entry.transport == "nonce-tcp") {
                QFile nonce(QString::fromLocal8Bit(entry.values.value("noncefile")));
                if (!nonce.open(QIODevice::ReadOnly) || !sendAll(s, nonce.read(16), until))
                    return Verdict::Answers;  // D-Bus cannot go on either, and says so
            }
            return roundTrip(s, false, until, accessibility, registry);
        }
        return std::nullopt;
    }
    return Verdict::LeftToQt;
}

SessionBusCheck::Verdict probe(const QByteArray &address, Clock::time_point until, QByteArray *accessibility = nullptr,
                               bool registry = false)
{
    for (const SessionBusCheck::Entry &entry : SessionBusCheck::ParseAddress(address))
        if (const std::optional<SessionBusCheck::Verdict> verdict = tryEntry(entry, until, accessibility, registry))
            return *verdict;
    return SessionBusCheck::Verdict::Answers;  // every entry fails at once, and so will Qt
}

} // namespace

std::vector<SessionBusCheck::Entry> SessionBusCheck::ParseAddress(const QByteArray &address)
{
    std::vector<Entry> out;
    for (const QByteArray &text : address.split(';')) {
        const qsizetype colon = text.indexOf(':');
        if (colon <= 0)
            continue;
        Entry entry{text.left(colon), {}};
        for (const QByteArray &pair : text.mid(colon + 1).split(',')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                entry.values.insert(pair.left(eq), QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
        }
        out.push_back(std::move(entry));
    }
    return out;
}

QByteArray SessionBusCheck::SessionAddress()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    // D-Bus's own fallback: the user's bus socket in the runtime directory.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st{};
    if (!runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode)
        && st.st_uid == ::getuid())
        return "unix:path=" + runtime + "/bus";
    return {};
}

namespace {

// Runs work on a thread of its own and waits for it until then: what it
// gave, or nothing. A thread that overruns is left behind (a name look-up
// for a tcp: host may take the resolver's whole time-out, a hung X server
// its connection).
template<typename T>
std::optional<T> withDeadline(std::function<T()> work, Clock::time_point until)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        T value = work();
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->value = std::move(value);
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->done.wait_until(lock, until, [&] { return shared->value.has_value(); }))
        return std::nullopt;
    return shared->value;
}

} // namespace

SessionBusCheck::Verdict SessionBusCheck::Probe(const QByteArray &address, std::chrono::milliseconds deadline,
                                                QByteArray *accessibility)
{
    const Clock::time_point until = Clock::now() + deadline;
    struct Found
    {
        Verdict verdict;
        QByteArray accessibility;
    };
    const bool ask = accessibility != nullptr;
    // Everything the work waits for ends at until; the grace is for it to
    // come back, so that a bus that answered at the last moment still counts.
    const std::optional<Found> found = withDeadline<Found>([address, until, ask] {
        Found f{Verdict::Answers, {}};
        f.verdict = probe(address, until, ask ? &f.accessibility : nullptr);
        return f;
    }, until + std::chrono::milliseconds(100));
    if (!found)
        return Verdict::Silent;
    if (accessibility)
        *accessibility = found->accessibility;
    return found->verdict;
}

QByteArray SessionBusCheck::DisplayAccessibilityAddress()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QByteArray address;
    if (!xcb_connection_has_error(connection)) {
        const xcb_atom_t atom = Platform::X11::Atom(connection, "AT_SPI_BUS");
        if (atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom, XCB_ATOM_STRING, 0, 1024), nullptr);
            if (property && property->type == XCB_ATOM_STRING && property->format == 8)
                address = QByteArray(static_cast<const char *>(xcb_get_property_value(property)),
                                     xcb_get_property_value_length(property));
            std::free(property);
        }
    }
    xcb_disconnect(connection);
    return address;
}

void SessionBusCheck::SwitchOffIfSilent()
{
    // Where Qt's accessibility bridge will connect: the environment's
    // address alone when there is one, else what the session bus gives and
    // the X display's root window says; none of them without a session bus.
    const QByteArray fromEnvironment = qgetenv("AT_SPI_BUS_ADDRESS");
    QByteArrayList accessibility;
    if (!fromEnvironment.isEmpty())
        accessibility << fromEnvironment;
    const QByteArray address = SessionAddress();
    QByteArray given;
    const bool sessionAnswers =
        !address.isEmpty() && Probe(address, Deadline, fromEnvironment.isEmpty() ? &given : nullptr) != Verdict::Silent;
    if (!address.isEmpty() && !sessionAnswers) {
        // An address nobody serves: every connection fails at once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/klient-bus-did-not-answer");
    }
    // The accessibility bus's one deadline: finding its addresses and asking them.
    const Clock::time_point until = Clock::now() + Deadline;
    if (sessionAnswers && fromEnvironment.isEmpty()) {
        // The session bus answered, but whoever has org.a11y.Bus did not:
        // Qt's bridge would wait for it too. Accessibility alone is left out.
        if (given.isNull()) {
            qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/klient-accessibility-bus-did-not-answer");
            return;
        }
        if (!given.isEmpty())
            accessibility << given;
        const QByteArray display = withDeadline<QByteArray>(&DisplayAccessibilityAddress, until).value_or(QByteArray());
        if (!display.isEmpty() && !accessibility.contains(display))
            accessibility << display;
    }
    if (accessibility.isEmpty())
        return;
    const std::optional<bool> answers = withDeadline<bool>([accessibility, until] {
        return std::none_of(accessibility.cbegin(), accessibility.cend(),
                            [until](const QByteArray &a) { return probe(a, until, nullptr, true) == Verdict::Silent; });
    }, until);
    if (!answers.value_or(false))
        qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/klient-accessibility-bus-did-not-answer");
}

} // namespace App
