// Klient - LAN messenger
#include "app/SessionBusCheck.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Verdict = App::SessionBusCheck::Verdict;
Q_DECLARE_METATYPE(Verdict)

namespace {

// What a made-up bus does once a client has connected.
enum class Behaviour { Silent, Garbage, AuthenticatedThenSilent, Answers, AnswersLate, Rejects };

// A bus of one behaviour at a Unix socket path, an abstract name or a
// loopback TCP port; it serves its connections until it goes.
class FakeBus
{
public:
    enum class Kind { Path, Abstract, Tcp };
    FakeBus(Kind kind, const QString &name, Behaviour behaviour) : m_behaviour(behaviour)
    {
        if (kind == Kind::Tcp) {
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
            const size_t offset = kind == Kind::Abstract ? 1 : 0;
            std::memcpy(a.sun_path + offset, n.constData(), size_t(n.size()));
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&a),
                   socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(n.size()) + (offset ? 0 : 1)));
            address = (kind == Kind::Abstract ? "unix:abstract=" : "unix:path=") + n;
        }
        ::listen(m_fd, 8);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeBus()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        for (int fd : m_clients)
            ::close(fd);
        ::close(m_fd);
    }
    QByteArray address;

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_fd, nullptr, nullptr);
            if (fd < 0 || m_stop)
                return;
            m_clients.push_back(fd);
            converse(fd);
        }
    }
    // The next line; empty when the client has gone.
    QByteArray line(int fd)
    {
        QByteArray text;
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1) {
            text.append(c);
            if (text.endsWith("\r\n"))
                return text;
        }
        return {};
    }
    void say(int fd, const char *text) { ::send(fd, text, std::strlen(text), MSG_NOSIGNAL); }
    void converse(int fd)
    {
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
        if (m_behaviour == Behaviour::AnswersLate)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        say(fd, "OK 0123456789abcdef0123456789abcdef\r\n");
        const QByteArray next = line(fd);  // NEGOTIATE_UNIX_FD, or BEGIN on TCP
        if (next.startsWith("NEGOTIATE_UNIX_FD"))
            say(fd, "AGREE_UNIX_FD\r\n");
        if (m_behaviour == Behaviour::AuthenticatedThenSilent)
            return;
        char hello[128];
        static const char reply[16] = {'l', 2, 1, 1, 9, 0, 0, 0, 1, 0, 0, 0, '=', 0, 0, 0};
        if (::recv(fd, hello, sizeof hello, 0) > 0)
            ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
    }

    Behaviour m_behaviour;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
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
};

void tst_SessionBus::parse()
{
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
    QTest::newRow("silent, then tcp that answers") << QStringList{"path:silent", "tcp:answers"} << Verdict::Silent;
    QTest::newRow("nobody, then silent") << QStringList{"-", "path:silent"} << Verdict::Silent;
    QTest::newRow("nobody, then one that answers") << QStringList{"-", "tcp:answers"} << Verdict::Answers;
    QTest::newRow("answers, then silent") << QStringList{"path:answers", "path:silent"} << Verdict::Answers;
    QTest::newRow("a transport not spoken here") << QStringList{"unixexec"} << Verdict::LeftToQt;
}

void tst_SessionBus::probe()
{
    QFETCH(QStringList, buses);
    QFETCH(Verdict, verdict);
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    std::vector<std::unique_ptr<FakeBus>> running;
    QByteArrayList address;
    int n = 0;
    for (const QString &bus : buses) {
        ++n;
        if (bus == QLatin1String("-")) {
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
        if (kind == QLatin1String("runtime")) {
            running.push_back(std::make_unique<FakeBus>(FakeBus::Kind::Path, dir.path() + QStringLiteral("/bus"), b));
            address << "unix:runtime=yes";
        } else {
            const FakeBus::Kind k = kind == QLatin1String("tcp")        ? FakeBus::Kind::Tcp
                                    : kind == QLatin1String("abstract") ? FakeBus::Kind::Abstract
                                                                        : FakeBus::Kind::Path;
            const QString name = k == FakeBus::Kind::Abstract
                                     ? QStringLiteral("klient-test-%1-%2").arg(::getpid()).arg(n)
                                     : dir.path() + QStringLiteral("/bus%1").arg(n);
            running.push_back(std::make_unique<FakeBus>(k, name, b));
            address << running.back()->address;
        }
    }
    QCOMPARE(App::SessionBusCheck::Probe(address.join(';'), std::chrono::milliseconds(1000)), verdict);
    qunsetenv("XDG_RUNTIME_DIR");
}

// With no address, D-Bus takes the runtime directory's socket; so does the check.
void tst_SessionBus::fallbackToTheRuntimeDirectory()
{
    QTemporaryDir dir;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    QCOMPARE(App::SessionBusCheck::SessionAddress(), QByteArray());
    const FakeBus bus(FakeBus::Kind::Path, dir.path() + QStringLiteral("/bus"), Behaviour::Silent);
    QCOMPARE(App::SessionBusCheck::SessionAddress(), "unix:path=" + dir.path().toLocal8Bit() + "/bus");
    // Another user's socket is not this user's bus, and D-Bus would not take it.
    const QByteArray socketPath = dir.path().toLocal8Bit() + "/bus";
    const uid_t other = ::getuid() == 0 ? 65534 : ::getuid();
    if (other != ::getuid() && ::chown(socketPath.constData(), other, gid_t(-1)) == 0) {
        QCOMPARE(App::SessionBusCheck::SessionAddress(), QByteArray());
        QVERIFY(::chown(socketPath.constData(), ::getuid(), gid_t(-1)) == 0);
    } else {
        qInfo("not root: another owner for the socket cannot be given");
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere");
    QCOMPARE(App::SessionBusCheck::SessionAddress(), QByteArray("unix:path=/elsewhere"));
    qunsetenv("XDG_RUNTIME_DIR");
}

QTEST_APPLESS_MAIN(tst_SessionBus)
#include "tst_sessionbus.moc"
