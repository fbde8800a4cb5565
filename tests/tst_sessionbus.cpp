// Klient - LAN messenger
#include "app/SessionBusCheck.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Verdict = App::SessionBusCheck::Verdict;
// QtTest keeps column values as QVariant, so Verdict must be known to the meta-type system before
// addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Verdict)

namespace {

// What a made-up bus does once a client has connected.
// HelloOnly: a healthy daemon whose org.a11y.Bus owner never answers, so
// the daemon passes the address question on and nothing comes back.
enum class Behaviour { Silent, Garbage, AuthenticatedThenSilent, Answers, AnswersLate, Rejects, HelloOnly };

// A reply as a bus daemon writes it: a method return (or an error) to
// serial, with one string.
QByteArray reply(quint32 serial, const QByteArray &text, bool error = false)
{
    // The whole message is built in one array from its first byte, so the padding that align works
    // out from the array's size is right for D-Bus, which aligns from the message's start.
    QByteArray m;
    const auto align = [&m](int n) {
        while (m.size() % n)
            m.append('\0');
    };
    // Least significant byte first, on a boundary of four, whatever the byte order of the machine
    // the test runs on.
    const auto u32 = [&](quint32 v) {
        align(4);
        for (int i = 0; i < 4; ++i)
            m.append(char((v >> (8 * i)) & 0xFF));
    };
    // "l" announces little-endian numbers and must agree with what u32 writes.
    m.append("l", 1);
    // Message type 3 is an error, 2 a method return.
    m.append(char(error ? 3 : 2));
    // The flags (1: no reply expected), then the protocol's version.
    m.append("\x01\x01", 2);
    // The body's length: a four-byte count, the text and its closing NUL. For ":1.7" that is 4 + 4
    // + 1 = 9.
    u32(quint32(4 + text.size() + 1));
    u32(1000 + serial);
    // The length of the header fields is not known yet. Four zero bytes hold its place here and
    // are overwritten once the fields are written.
    const qsizetype lengthAt = m.size();
    u32(0);
    const qsizetype start = m.size();
    align(8);
    // The sizes are given by hand because these literals hold NUL bytes, at which a plain C string
    // would end. Each field is a code, its type as a signature, and the value.
    m.append("\x05\x01u\0", 4);  // the serial replied to
    u32(serial);
    if (error) {
        align(8);
        m.append("\x04\x01s\0", 4);  // the error's name
        const QByteArray name = "org.freedesktop.DBus.Error.ServiceUnknown";
        u32(quint32(name.size()));
        m.append(name + '\0');
    }
    align(8);
    m.append("\x08\x01g\0\x01s\0", 7);  // the body's signature
    // Taken before the padding that follows, since D-Bus does not count the padding before the
    // body. For reply(1, ":1.7") the fields run from byte 16 to 31, so this is 15; the body starts
    // at 32 and the message is 41 bytes long.
    const quint32 fields = quint32(m.size() - start);
    for (int i = 0; i < 4; ++i)
        m[lengthAt + i] = char((fields >> (8 * i)) & 0xFF);
    align(8);
    u32(quint32(text.size()));
    m.append(text + '\0');
    return m;
}

// A bus of one behaviour at a Unix socket path, an abstract name or a
// loopback TCP port; it serves its connections until it goes.
class FakeBus
{
public:
    enum class Kind { Path, Abstract, Tcp };
    // accessibility: what it answers when asked for the accessibility
    // bus's address; an error, as when nobody has org.a11y.Bus, if empty.
    FakeBus(Kind kind, const QString &name, Behaviour behaviour, const QByteArray &accessibility = {})
        : m_behaviour(behaviour), m_accessibility(accessibility)
    {
        if (kind == Kind::Tcp) {
            // The port is left at 0, so the system picks a free one and runs side by side do not
            // collide. The address given to the client therefore has to be read back with
            // getsockname.
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            socklen_t length = sizeof a;
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &length);
            address = QByteArrayLiteral("tcp:host=127.0.0.1,port=") + QByteArray::number(ntohs(a.sin_port));
        } else {
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const QByteArray n = name.toLocal8Bit();
            // An abstract name starts with a NUL byte, which the zeroed structure already holds,
            // so the name goes in one byte later. Its length is part of the name and must not
            // count a closing NUL, while a path's length does count it.
            const size_t offset = kind == Kind::Abstract ? 1 : 0;
            std::memcpy(a.sun_path + offset, n.constData(), size_t(n.size()));
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&a),
                   socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(n.size()) + (offset ? 0 : 1)));
            address = (kind == Kind::Abstract ? "unix:abstract=" : "unix:path=") + n;
        }
        ::listen(m_fd, 8);
        // Started last, when the socket listens and the address is set. A client may connect as
        // soon as the constructor returns, and the thread sees finished fields.
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeBus()
    {
        // The order matters: the flag first, then the shutdown that wakes a waiting accept, then
        // the join. Only after the join may this thread touch m_clients. A conversation waiting
        // for its client ends when the client closes its side, so the client must be done before
        // the bus goes.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        for (int fd : m_clients)
            ::close(fd);
        ::close(m_fd);
    }
    // Written in the constructor only, in the form a D-Bus address has, so tests can read it while
    // the bus runs.
    QByteArray address;

    // The flags of the client's call with serial, -1 when none came.
    int FlagsOf(quint32 serial) const
    {
        // Copied under the lock and searched outside it, so the serving thread is not held up.
        QByteArray calls;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            calls = m_calls;
        }
        // Several messages may follow one another in what was read, with the end of the login
        // before them, so each offset is tried as a message's start. The bound keeps the twelve
        // bytes looked at inside the array.
        for (qsizetype at = 0; at + 12 <= calls.size(); ++at) {
            quint32 v = 0;
            for (int i = 0; i < 4; ++i)
                v |= quint32(quint8(calls[at + 8 + i])) << (8 * i);
            // A little-endian method call of protocol version 1; its flags are the third byte and
            // its serial bytes 8 to 11.
            if (calls[at] == 'l' && calls[at + 1] == 1 && calls[at + 3] == 1 && v == serial)
                return quint8(calls[at + 2]);
        }
        return -1;
    }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_fd, nullptr, nullptr);
            if (fd < 0 || m_stop)
                return;
            // Kept open until the bus goes, even when converse returns early. A closed connection
            // would tell the client at once that the bus failed, and these tests need one that
            // just says nothing.
            m_clients.push_back(fd);
            converse(fd);
        }
    }
    // The next line; empty when the client has gone.
    QByteArray line(int fd)
    {
        // Read byte by byte so that nothing after the line's end is taken from the socket; what
        // follows is left for the next read.
        QByteArray text;
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1) {
            text.append(c);
            if (text.endsWith("\r\n"))
                return text;
        }
        // A line cut off by the client's leaving is dropped, so callers see only whole lines or
        // nothing.
        return {};
    }
    // Without MSG_NOSIGNAL, writing to a client that has already hung up would raise SIGPIPE and
    // end the test program.
    void say(int fd, const char *text) { ::send(fd, text, std::strlen(text), MSG_NOSIGNAL); }
    void converse(int fd)
    {
        // A silent bus does not even read. The others wait for the login's first line, whose
        // content is not looked at.
        if (m_behaviour == Behaviour::Silent || line(fd).isEmpty())
            return;
        switch (m_behaviour) {
        case Behaviour::Garbage:
            say(fd, "HELLO THERE\r\n");
            return;
        case Behaviour::Rejects:
            say(fd, "REJECTED EXTERNAL\r\n");
            return;
        default:
            break;
        }
        // Long enough to be noticed, yet well inside the 1,000 ms that probe() allows.
        if (m_behaviour == Behaviour::AnswersLate)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        say(fd, "OK 0123456789abcdef0123456789abcdef\r\n");
        // On a Unix socket BEGIN comes after the answer to this line, and is then read together
        // with the calls below. On TCP this line is BEGIN itself.
        const QByteArray next = line(fd);  // NEGOTIATE_UNIX_FD, or BEGIN on TCP
        if (next.startsWith("NEGOTIATE_UNIX_FD"))
            say(fd, "AGREE_UNIX_FD\r\n");
        if (m_behaviour == Behaviour::AuthenticatedThenSilent)
            return;
        // Hello, and the accessibility bus's address if it is asked for too:
        // the client sends them together.
        char calls[1024];
        const ssize_t n = ::recv(fd, calls, sizeof calls, 0);
        if (n <= 0)
            return;
        {
            // Stored before the answers are sent, so a test that has seen the reply to its call
            // finds that call through FlagsOf.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_calls = QByteArray(calls, int(n));
        }
        // The replies go by serial: 1 is Hello, answered with the client's unique name, and 2 is
        // whatever was asked along with it. HelloOnly answers the first and keeps quiet about the
        // second.
        QByteArray answers = reply(1, ":1.7");
        if (QByteArray(calls, int(n)).contains("GetAddress") && m_behaviour != Behaviour::HelloOnly)
            answers += m_accessibility.isEmpty() ? reply(2, "The name is not activatable", true) : reply(2, m_accessibility);
        // The accessibility registry's registered events: none.
        if (QByteArray(calls, int(n)).contains("GetRegisteredEvents") && m_behaviour != Behaviour::HelloOnly)
            answers += reply(2, "");
        ::send(fd, answers.constData(), size_t(answers.size()), MSG_NOSIGNAL);
    }

    // This and the next field are set before the thread starts and only read afterwards, so they
    // need no lock.
    Behaviour m_behaviour;
    QByteArray m_accessibility;
    // Guards m_calls, which the serving thread writes and FlagsOf reads from the test's thread;
    // mutable because FlagsOf is const.
    mutable std::mutex m_mutex;
    QByteArray m_calls;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    // Belongs to the serving thread until the destructor has joined it.
    std::vector<int> m_clients;
    std::thread m_thread;
};

} // namespace

// The session bus check asks what Qt will ask: the entry D-Bus connects to,
// a whole login and the first call's reply, within its deadline.
class tst_SessionBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse();
    void probe_data();
    void probe();
    void fallbackToTheRuntimeDirectory();
    void accessibilityAddressAsked_data();
    void accessibilityAddressAsked();
    void hungAccessibilityService();
    void accessibilityBus_data();
    void accessibilityBus();
    void accessibilityThroughTheDisplay_data();
    void accessibilityThroughTheDisplay();
};

void tst_SessionBus::parse()
{
    // The address is split at semicolons before %3b is decoded, so the one in the path stays
    // there. The empty entry and the one without a transport are dropped: four parts, two entries.
    const auto entries = App::SessionBusCheck::ParseAddress(
        "unix:path=/run/user/1000/b%3bbus,guid=42;tcp:host=localhost,port=4000,family=ipv4;;nonsense");
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries[0].transport, QByteArray("unix"));
    QCOMPARE(entries[0].values.value("path"), QByteArray("/run/user/1000/b;bus"));
    QCOMPARE(entries[1].transport, QByteArray("tcp"));
    QCOMPARE(entries[1].values.value("port"), QByteArray("4000"));
}

void tst_SessionBus::probe_data()
{
    // Each bus is "kind:behaviour"; the address lists them in order, "-"
    // standing for an entry nobody serves.
    QTest::addColumn<QStringList>("buses");
    // Answers means that a client is not kept waiting, so a bus that refuses or is not there
    // counts as well: D-Bus fails on it at once.
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("path, silent") << QStringList{"path:silent"} << Verdict::Silent;
    QTest::newRow("abstract, silent") << QStringList{"abstract:silent"} << Verdict::Silent;
    QTest::newRow("runtime=yes, silent") << QStringList{"runtime:silent"} << Verdict::Silent;
    QTest::newRow("tcp, silent") << QStringList{"tcp:silent"} << Verdict::Silent;
    QTest::newRow("garbage, then silent") << QStringList{"path:garbage"} << Verdict::Silent;
    QTest::newRow("authenticated, then silent") << QStringList{"path:authenticated"} << Verdict::Silent;
    QTest::newRow("tcp, authenticated, then silent") << QStringList{"tcp:authenticated"} << Verdict::Silent;
    QTest::newRow("answers") << QStringList{"path:answers"} << Verdict::Answers;
    QTest::newRow("answers late, within the deadline") << QStringList{"abstract:late"} << Verdict::Answers;
    QTest::newRow("tcp, answers") << QStringList{"tcp:answers"} << Verdict::Answers;
    QTest::newRow("rejects the login: fails at once") << QStringList{"path:rejects"} << Verdict::Answers;
    QTest::newRow("nobody there: fails at once") << QStringList{"-"} << Verdict::Answers;
    QTest::newRow("silent, then nobody") << QStringList{"path:silent", "-"} << Verdict::Silent;
    // Entries are tried in order, and a client would hang on the first without reaching the good
    // one. The other way round, below, the silent one is never reached.
    QTest::newRow("silent, then tcp that answers") << QStringList{"path:silent", "tcp:answers"} << Verdict::Silent;
    QTest::newRow("nobody, then silent") << QStringList{"-", "path:silent"} << Verdict::Silent;
    QTest::newRow("nobody, then one that answers") << QStringList{"-", "tcp:answers"} << Verdict::Answers;
    QTest::newRow("answers, then silent") << QStringList{"path:answers", "path:silent"} << Verdict::Answers;
    // An entry the check cannot try itself gets neither verdict.
    QTest::newRow("a transport not spoken here") << QStringList{"unixexec"} << Verdict::LeftToQt;
}

void tst_SessionBus::probe()
{
    QFETCH(QStringList, buses);
    QFETCH(Verdict, verdict);
    QTemporaryDir dir;
    // Set for every row, though only the row with unix:runtime=yes looks there.
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    // Held by pointer because a FakeBus cannot be moved: it has a mutex, and its thread keeps its
    // address. They must all live until Probe has returned.
    std::vector<std::unique_ptr<FakeBus>> running;
    QByteArrayList address;
    int n = 0;
    for (const QString &bus : buses) {
        ++n;
        if (bus == QLatin1String("-")) {
            // Nothing creates this socket, so connecting to it fails immediately.
            address << "unix:path=" + dir.path().toLocal8Bit() + "/nobody";
            continue;
        }
        if (bus == QLatin1String("unixexec")) {
            address << "unixexec:path=/bin/true";
            continue;
        }
        const QString kind = bus.section(QLatin1Char(':'), 0, 0);
        const QString behaviour = bus.section(QLatin1Char(':'), 1);
        const Behaviour b = behaviour == QLatin1String("silent")          ? Behaviour::Silent
                            : behaviour == QLatin1String("garbage")       ? Behaviour::Garbage
                            : behaviour == QLatin1String("authenticated") ? Behaviour::AuthenticatedThenSilent
                            : behaviour == QLatin1String("late")          ? Behaviour::AnswersLate
                            : behaviour == QLatin1String("rejects")       ? Behaviour::Rejects
                                                                          : Behaviour::Answers;
        // D-Bus reads runtime=yes as the socket named bus in XDG_RUNTIME_DIR, so the bus must
        // listen under exactly that name.
        if (kind == QLatin1String("runtime")) {
            running.push_back(std::make_unique<FakeBus>(FakeBus::Kind::Path, dir.path() + QStringLiteral("/bus"), b));
            address << "unix:runtime=yes";
        } else {
            const FakeBus::Kind k = kind == QLatin1String("tcp")        ? FakeBus::Kind::Tcp
                                    : kind == QLatin1String("abstract") ? FakeBus::Kind::Abstract
                                                                        : FakeBus::Kind::Path;
            // Abstract names are not kept apart by the temporary directory, so the process id does
            // it. The entry's number tells apart the buses of one row: the second path is /bus2.
            const QString name = k == FakeBus::Kind::Abstract
                                     ? QStringLiteral("klient-test-%1-%2").arg(::getpid()).arg(n)
                                     : dir.path() + QStringLiteral("/bus%1").arg(n);
            running.push_back(std::make_unique<FakeBus>(k, name, b));
            address << running.back()->address;
        }
    }
    QCOMPARE(App::SessionBusCheck::Probe(address.join(';'), std::chrono::milliseconds(1000)), verdict);
    // The directory goes with this row, and later tests must not be pointed to it.
    qunsetenv("XDG_RUNTIME_DIR");
}

// With no address, D-Bus takes the runtime directory's socket; so does the check.
void tst_SessionBus::fallbackToTheRuntimeDirectory()
{
    QTemporaryDir dir;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    // The directory is there but has no socket yet, so no address may be made up from it.
    QCOMPARE(App::SessionBusCheck::SessionAddress(), QByteArray());
    const FakeBus bus(FakeBus::Kind::Path, dir.path() + QStringLiteral("/bus"), Behaviour::Silent);
    QCOMPARE(App::SessionBusCheck::SessionAddress(), "unix:path=" + dir.path().toLocal8Bit() + "/bus");
    // Another user's socket is not this user's bus, and D-Bus would not take it.
    const QByteArray socketPath = dir.path().toLocal8Bit() + "/bus";
    // Only root can give the socket away. For others this stays their own id, which makes the
    // condition below false and skips the check.
    const uid_t other = ::getuid() == 0 ? 65534 : ::getuid();
    if (other != ::getuid() && ::chown(socketPath.constData(), other, gid_t(-1)) == 0) {
        QCOMPARE(App::SessionBusCheck::SessionAddress(), QByteArray());
        // Given back, so that the checks after this one start from a socket the user owns.
        QVERIFY(::chown(socketPath.constData(), ::getuid(), gid_t(-1)) == 0);
    } else {
        qInfo("not root: another owner for the socket cannot be given");
    }
    // The environment's address wins although the runtime directory's socket is still there, and
    // it is returned as it stands, without a look at whether the path exists.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere");
    QCOMPARE(App::SessionBusCheck::SessionAddress(), QByteArray("unix:path=/elsewhere"));
    qunsetenv("XDG_RUNTIME_DIR");
}

void tst_SessionBus::accessibilityAddressAsked_data()
{
    // Empty makes the bus reply with an error, and the check must then report no address.
    QTest::addColumn<QByteArray>("given");
    QTest::newRow("the session bus gives one") << QByteArray("unix:path=/run/user/1000/at-spi/bus_0,guid=1");
    QTest::newRow("nobody has org.a11y.Bus") << QByteArray();
}

// The session bus is asked for the accessibility bus's address on the
// check's own connection, in the same round trip.
void tst_SessionBus::accessibilityAddressAsked()
{
    QFETCH(QByteArray, given);
    QTemporaryDir dir;
    const FakeBus bus(FakeBus::Kind::Path, dir.path() + QStringLiteral("/bus"), Behaviour::Answers, given);
    // Neither expected result is "unset", so a Probe that left this untouched would be noticed.
    QByteArray found = "unset";
    const auto started = std::chrono::steady_clock::now();
    QCOMPARE(App::SessionBusCheck::Probe(bus.address, std::chrono::milliseconds(2000), &found), Verdict::Answers);
    QCOMPARE(found, given);
    // Half the deadline given: an error about the accessibility bus must end the wait just as an
    // address does.
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1000));
    // Asked as Qt's bridge asks: without starting the accessibility service.
    const int flags = bus.FlagsOf(2);
    // Must come before the test of the bit: -1, for no such call, has every bit set and would pass
    // it.
    QVERIFY(flags >= 0);
    QVERIFY2(flags & 0x2, "NO_AUTO_START");
}

// A session bus that answers, with an accessibility service on it that
// never does: the session bus is kept (notifications still come), and only
// accessibility is left out, within the one deadline.
void tst_SessionBus::hungAccessibilityService()
{
    QTemporaryDir dir;
    const FakeBus session(FakeBus::Kind::Path, dir.path() + QStringLiteral("/bus"), Behaviour::HelloOnly);
    // With the display and the environment out of the way, the session bus is the one source left
    // for the accessibility bus's address.
    qunsetenv("DISPLAY");
    qunsetenv("AT_SPI_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.address);
    const auto started = std::chrono::steady_clock::now();
    App::SessionBusCheck::SwitchOffIfSilent();
    const auto took = std::chrono::steady_clock::now() - started;
    QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), session.address);
    // The directory is not there, so whoever connects to this address fails at once instead of
    // waiting.
    QVERIFY2(qgetenv("AT_SPI_BUS_ADDRESS").startsWith("unix:path=/nonexistent/"), qgetenv("AT_SPI_BUS_ADDRESS"));
    // The 500 ms are room for a slow machine; a second full wait after the first is what this is
    // meant to catch.
    QVERIFY(took < App::SessionBusCheck::Deadline + std::chrono::milliseconds(500));
    qunsetenv("AT_SPI_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void tst_SessionBus::accessibilityBus_data()
{
    // Where the address comes from, and how the accessibility bus behaves.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<bool>("kept");
    // Each behaviour is tried with both sources of the address, which makes eight rows.
    for (const char *source : {"environment", "session bus"}) {
        QTest::addRow("%s, silent", source) << source << "silent" << false;
        QTest::addRow("%s, authenticated, then silent", source) << source << "authenticated" << false;
        QTest::addRow("%s, answers", source) << source << "answers" << true;
        // The bus takes the login and answers Hello, but not the question for the registered
        // events. Such a bus is given up as well.
        QTest::addRow("%s, its registry silent", source) << source << "registry silent" << false;
    }
}

// An accessibility bus that does not answer in time is left out for the
// run: Qt's bridge is given an address that fails at once. One that
// answers is left as it was.
void tst_SessionBus::accessibilityBus()
{
    QFETCH(QString, source);
    QFETCH(QString, behaviour);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const Behaviour b = behaviour == QLatin1String("silent")            ? Behaviour::Silent
                        : behaviour == QLatin1String("authenticated")   ? Behaviour::AuthenticatedThenSilent
                        : behaviour == QLatin1String("registry silent") ? Behaviour::HelloOnly
                                                                        : Behaviour::Answers;
    // Made before the session bus, which hands out its address.
    const FakeBus accessibility(FakeBus::Kind::Path, dir.path() + QStringLiteral("/a11y"), b);
    const bool fromEnvironment = source == QLatin1String("environment");
    // When the environment is the source, the session bus answers with an error, so the address
    // can only have come from the variable.
    const FakeBus session(FakeBus::Kind::Path, dir.path() + QStringLiteral("/bus"), Behaviour::Answers,
                          fromEnvironment ? QByteArray() : accessibility.address);
    qunsetenv("DISPLAY");
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.address);
    if (fromEnvironment)
        qputenv("AT_SPI_BUS_ADDRESS", accessibility.address);
    else
        qunsetenv("AT_SPI_BUS_ADDRESS");
    const auto started = std::chrono::steady_clock::now();
    App::SessionBusCheck::SwitchOffIfSilent();
    const auto took = std::chrono::steady_clock::now() - started;
    QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), session.address);
    // An answering bus changes nothing in the environment: a variable that was set keeps its
    // value, and one that was not set stays unset, even though the session bus gave an address.
    if (kept)
        QCOMPARE(qgetenv("AT_SPI_BUS_ADDRESS"), fromEnvironment ? accessibility.address : QByteArray());
    else
        QVERIFY2(qgetenv("AT_SPI_BUS_ADDRESS").startsWith("unix:path=/nonexistent/"), qgetenv("AT_SPI_BUS_ADDRESS"));
    QVERIFY(took < App::SessionBusCheck::Deadline + std::chrono::milliseconds(500));
    qunsetenv("AT_SPI_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

namespace {

// An X server of the test's own, whose root window may name an
// accessibility bus as a desktop's does, or that stops answering.
class XServer
{
public:
    XServer()
    {
        // Starting from the process id lets test programs that run together try different numbers
        // first: process 1234 starts at 184.
        for (int n = 150 + int(::getpid() % 40); n < 250 && display.isEmpty(); ++n) {
            // A socket or a lock file is enough to pass over a number, whether or not its server
            // still runs.
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            // The display stays empty, which the test reads as no server.
            if (!m_server.waitForStarted(5000))
                return;
            // Waits at most 100 times 50 ms, five seconds, for the socket, since a started process
            // is not yet a server that takes connections.
            for (int waited = 0; waited < 100 && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++waited)
                QThread::msleep(50);
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                display = ":" + QByteArray::number(n);
        }
    }
    ~XServer()
    {
        // Without a running process the id is 0, and kill with 0 would signal the test's whole
        // process group.
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_server.processId()), SIGCONT);
        m_server.kill();
        // Waits for the end of the process, so that it is gone before its QProcess is destroyed.
        m_server.waitForFinished(5000);
    }
    bool NameAccessibility(const QByteArray &address)
    {
        // Sets the property on the root window as 8-bit text. True only if xprop ran and ended
        // with 0. It needs a server that answers, so it has to come before Stop.
        return QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-display"), QString::fromLatin1(display), QStringLiteral("-root"),
                                                           QStringLiteral("-f"), QStringLiteral("AT_SPI_BUS"), QStringLiteral("8s"), QStringLiteral("-set"),
                                                           QStringLiteral("AT_SPI_BUS"), QString::fromLatin1(address)}) == 0;
    }
    // The process is halted, not ended: its socket stays, so a client can still connect but gets
    // no reply.
    void Stop() { ::kill(pid_t(m_server.processId()), SIGSTOP); }

    // Like ":184"; empty when no server could be started.
    QByteArray display;

private:
    QProcess m_server;
};

} // namespace

void tst_SessionBus::accessibilityThroughTheDisplay_data()
{
    QTest::addColumn<bool>("environment");  // an answering bus named by the environment
    QTest::addColumn<bool>("stopped");      // the X server stopped, else its root names a silent bus
    QTest::addColumn<bool>("kept");
    // If the display were asked first, its silent bus would cost the answering one its place.
    QTest::newRow("the environment's address first, the display's silent bus not asked") << true << false << true;
    QTest::newRow("a stopped X server and a silent bus share one deadline") << false << true << false;
}

// The display is asked only where the environment names no accessibility
// bus, and its look-up counts toward the same deadline as the buses it names.
void tst_SessionBus::accessibilityThroughTheDisplay()
{
    QFETCH(bool, environment);
    QFETCH(bool, stopped);
    QFETCH(bool, kept);
    // Both programs are needed: one is the server, the other names the bus on its root window.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("Xvfb and xprop are not installed; the README's test command installs them");
    XServer x;
    QVERIFY2(!x.display.isEmpty(), "no X server started");
    QTemporaryDir dir;
    // The display and the session bus both lead to this one, so the only bus that can be kept is
    // the one the environment may name.
    const FakeBus silent(FakeBus::Kind::Path, dir.path() + QStringLiteral("/silent"), Behaviour::Silent);
    const FakeBus answering(FakeBus::Kind::Path, dir.path() + QStringLiteral("/a11y"), Behaviour::Answers);
    // Where the session bus says, nothing answers either.
    const FakeBus session(FakeBus::Kind::Path, dir.path() + QStringLiteral("/bus"), Behaviour::Answers, silent.address);
    // Done in both rows and before the stop, as a stopped server could no longer take the
    // property.
    QVERIFY(x.NameAccessibility(silent.address));
    if (stopped)
        x.Stop();
    qputenv("DISPLAY", x.display);
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.address);
    if (environment)
        qputenv("AT_SPI_BUS_ADDRESS", answering.address);
    else
        qunsetenv("AT_SPI_BUS_ADDRESS");
    const auto started = std::chrono::steady_clock::now();
    App::SessionBusCheck::SwitchOffIfSilent();
    const auto took = std::chrono::steady_clock::now() - started;
    if (kept)
        QCOMPARE(qgetenv("AT_SPI_BUS_ADDRESS"), answering.address);
    else
        QVERIFY2(qgetenv("AT_SPI_BUS_ADDRESS").startsWith("unix:path=/nonexistent/"), qgetenv("AT_SPI_BUS_ADDRESS"));
    // With an answering bus named by the environment nothing is waited for, so a fixed second is
    // enough. Otherwise the stopped server and the silent bus together may use one deadline, with
    // 700 ms to spare.
    const auto bound = environment ? std::chrono::milliseconds(1000) : App::SessionBusCheck::Deadline + std::chrono::milliseconds(700);
    // The milliseconds taken are shown if the bound is missed.
    QVERIFY2(took < bound, QByteArray::number(qint64(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    qunsetenv("AT_SPI_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
}

// No application object is made. The checks block by themselves, and QProcess is used only through
// its waiting calls, so no event loop is needed.
QTEST_APPLESS_MAIN(tst_SessionBus)
#include "tst_sessionbus.moc"
