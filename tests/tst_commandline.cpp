// Klient - LAN messenger
#include "app/CommandLine.h"
#include "app/DesktopSession.h"
#include "platform/gui/WindowPlacement.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <QTextStream>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// What the command line does before any window: the status it ends with,
// and what it says on standard output and standard error.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handle_data();
    void handle();
    void answerThatCannotBeWritten();
    void writtenWhereItGoes();
    void x11OnWayland_data();
    void x11OnWayland();
};

void tst_CommandLine::handle_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("geometry");  // as -geometry gave it, already taken out
    QTest::addColumn<int>("status");        // -1: the program starts
    QTest::addColumn<QString>("out");       // the start of what is printed
    QTest::addColumn<QString>("err");
    QTest::newRow("nothing") << QStringList{} << "" << -1 << "" << "";
    QTest::newRow("--help") << QStringList{"--help"} << "" << 0 << "A messenger for one local network." << "";
    QTest::newRow("-h") << QStringList{"-h"} << "" << 0 << "A messenger for one local network." << "";
    QTest::newRow("--version") << QStringList{"--version"} << "" << 0 << "klient " KLIENT_VERSION << "";
    QTest::newRow("an unknown option") << QStringList{"--frobnicate"} << "" << 1 << ""
                                       << "klient: Unknown option 'frobnicate'.";
    QTest::newRow("an argument") << QStringList{"stray"} << "" << 1 << "" << "klient: Unexpected argument 'stray'.";
    QTest::newRow("Qt's options pass") << QStringList{"-platform", "offscreen", "-reverse"} << "" << -1 << "" << "";
    QTest::newRow("a geometry") << QStringList{} << "+600+100" << -1 << "" << "";
    // The bad text comes in through the placement, not the arguments, so Answer must complain
    // although its argument list holds nothing but the program name.
    QTest::newRow("not a geometry") << QStringList{} << "sideways" << 1 << ""
                                    << "klient: Not a geometry: sideways (expected [WxH][{+-}X{+-}Y], for instance +600+100).";
    QTest::newRow("a send buffer") << QStringList{"--send-buffer", "16384"} << "" << -1 << "" << "";
    QTest::newRow("further places") << QStringList{"--search", "10.1.2.255", "--search", "10.1.3.0/24,10.1.4.7"} << ""
                                    << -1 << "" << "";
    QTest::newRow("a name to search") << QStringList{"--search", "biuro"} << "" << 1 << ""
                                      << "klient: Not an address or a network to search: 'biuro' (for instance "
                                         "10.1.2.255, 10.1.3.0/24 or 10.1.4.7).";
    // 65534 is 2^16 less 2, the network and broadcast addresses not being counted.
    QTest::newRow("a network too large to sweep") << QStringList{"--search", "10.0.0.0/16"} << "" << 1 << ""
                                                  << "klient: 10.0.0.0/16 has 65534 addresses to search one by one; "
                                                     "at most 1024 are, all networks together: name its directed "
                                                     "broadcast or a smaller network.";
    QTest::newRow("a send buffer of nothing") << QStringList{"--send-buffer", "lots"} << "" << 1 << ""
                                              << "klient: Not a size in bytes: lots";
}

void tst_CommandLine::handle()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, geometry);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QString printed, complaints;
    // Without a geometry the placement is default-built and Parse is not called; "sideways" does
    // go through Parse, and its failure travels inside the returned placement up to Answer.
    const Platform::WindowPlacement placement = geometry.isEmpty() ? Platform::WindowPlacement() : Platform::WindowPlacement::Parse(geometry);
    int attached = 0;
    const std::optional<int> got = App::CommandLine::Answer(
        QStringList{"klient"} + arguments, placement, [&attached] { ++attached; },
        [&](App::CommandLine::Stream stream, const QString &text) {
            (stream == App::CommandLine::Stream::Out ? printed : complaints) += text;
            // True tells Answer that the text was written; answerThatCannotBeWritten() returns
            // false here for standard output and gets status 1.
            return true;
        });
    QCOMPARE(got.value_or(-1), status);
    // A console is attached for words only: a station that holds one dies with it.
    QCOMPARE(attached, status == -1 ? 0 : 1);
    // The expected text may stand anywhere in the output. Empty needs its own case, since every
    // string contains the empty one and unwanted output would pass.
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.contains(out), qPrintable(printed));
    QCOMPARE(complaints.trimmed(), err);
}

// --help and --version into a full disk fail, and say so.
void tst_CommandLine::answerThatCannotBeWritten()
{
    for (const char *option : {"--help", "--version"}) {
        QString complained;
        const std::optional<int> status = App::CommandLine::Answer(
            QStringList{"klient", option}, {}, [] {}, [&](App::CommandLine::Stream stream, const QString &text) {
                if (stream == App::CommandLine::Stream::Err)
                    complained += text;
                // Standard output refuses everything while standard error still accepts, so the
                // complaint itself can get through.
                return stream == App::CommandLine::Stream::Err;
            });
        QCOMPARE(status, std::optional<int>(1));
        QVERIFY2(complained.contains(QLatin1String("could not write")), qPrintable(complained));
    }
}

// Polish words reach a file or a pipe as UTF-8, and a full disk is a
// failure. (A console, which Wine has only on a terminal, is the Windows
// end-to-end test's.)
void tst_CommandLine::writtenWhereItGoes()
{
    // Nine of these 17 characters lie outside ASCII and take two bytes each in UTF-8: 26 bytes in
    // the file. Several are not in Latin-1 either, so a narrower conversion would be noticed.
    const QString polish = QStringLiteral("Zażółć gęślą jaźń");
    QTemporaryFile file;
    QVERIFY(file.open());
#ifdef Q_OS_WIN
    // The temporary file is still open for reading and writing, so this second handle has to share
    // both or opening it fails.
    const HANDLE out = CreateFileW(reinterpret_cast<const wchar_t *>(file.fileName().utf16()), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(out != INVALID_HANDLE_VALUE);
    // The standard handle belongs to the whole process, so it is put back before the result is
    // checked and a failure can leave the function.
    const HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    const bool written = App::DesktopSession::Write(App::CommandLine::Stream::Out, polish);
    SetStdHandle(STD_OUTPUT_HANDLE, before);
    CloseHandle(out);
    QVERIFY(written);
#else
    // Standard output itself, as the program has it: the file, then a full disk.
    std::fflush(stdout);
    // The flush before this sends buffered test output to its proper place instead of the file.
    // The copy is needed because dup2 closes the old descriptor 1.
    const int saved = ::dup(1);
    QVERIFY(saved >= 0);
    ::dup2(int(file.handle()), 1);
    const bool written = App::DesktopSession::Write(App::CommandLine::Stream::Out, polish);
    const int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, 1);
    // Buffered output meets the full device only when flushed, so false can come back only if the
    // text is pushed out before Write returns.
    const bool toFull = App::DesktopSession::Write(App::CommandLine::Stream::Out, polish + QLatin1Char('\n'));
    // A failed write leaves the error mark set on stdout, which the test's own later output uses
    // too.
    std::clearerr(stdout);
    ::dup2(saved, 1);
    ::close(full);
    ::close(saved);
    // Results are checked only now, because a failing QVERIFY prints and returns at once: earlier,
    // its message would go to the full device and descriptor 1 would stay redirected.
    QVERIFY(written);
    QVERIFY(!toFull);
#endif
    // A second QFile reads from the start; after dup2 the temporary file's own position has moved
    // with the writing.
    QFile back(file.fileName());
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), polish.toUtf8());
}

void tst_CommandLine::x11OnWayland_data()
{
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("chosen");  // QT_QPA_PLATFORM before
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");  // after
    // Qt tries the platforms in this list from left to right, so Wayland remains if xcb cannot
    // start.
    QTest::newRow("Wayland with Xwayland") << "wayland-0" << ":0" << "" << QStringList{} << "xcb;wayland";
    QTest::newRow("Wayland alone") << "wayland-0" << "" << "" << QStringList{} << "";
    QTest::newRow("X11 alone") << "" << ":0" << "" << QStringList{} << "";
    QTest::newRow("the user chose, in the environment") << "wayland-0" << ":0" << "wayland" << QStringList{} << "wayland";
    QTest::newRow("the user chose, on the command line") << "wayland-0" << ":0" << "" << QStringList{"-platform", "wayland"} << "";
}

void tst_CommandLine::x11OnWayland()
{
    QFETCH(QString, wayland);
    QFETCH(QString, display);
    QFETCH(QString, chosen);
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    // An empty cell means the variable is absent, not present with an empty value.
    const auto set = [](const char *name, const QString &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    };
    set("WAYLAND_DISPLAY", wayland);
    set("DISPLAY", display);
    set("QT_QPA_PLATFORM", chosen);
    qunsetenv("XDG_SESSION_TYPE");
    App::CommandLine::PreferX11OnWayland(QStringList{"klient"} + arguments);
    // An unset variable reads as a null string, which equals the empty one in the table.
    QCOMPARE(qEnvironmentVariable("QT_QPA_PLATFORM"), platform);
}

// A core application suffices: it loads no platform plugin, so the made-up displays are never
// opened.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tst_CommandLine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_commandline.moc"
