// Klient - LAN messenger
#include "app/CommandLine.h"

#include "platform/gui/WindowPlacement.h"
#include "platform/net/SearchPlaces.h"
#include "platform/net/TIdUDPClient.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace App {

namespace {

// What Qt and its X11 plugin read from the command line themselves.
const char *const qtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "session", "display", "name", "style",
    "stylesheet", "qmljsdebugger", "visual",
};
// These take no value, unlike the list above, and the split matters. A value option listed here
// would leave its value behind as a stray word, which Handle refuses; a flag listed above would
// swallow the word after it.
const char *const qtFlags[] = {"reverse", "widgetcount", "sync", "nograb", "dograb", "testability"};

} // namespace

// Stays false until Handle lets the program start; an answered or refused command line does not
// touch it.
bool CommandLine::s_minimized = false;

std::optional<int> CommandLine::Answer(const QStringList &arguments, const Platform::WindowPlacement &placement,
                                       const std::function<void()> &attach, const Writer &write)
{
    // Handle's words are held in memory because only its result tells whether the program starts
    // or answers, and attach must come before the first write.
    QString said, complained;
    QTextStream saying(&said), complaining(&complained);
    const std::optional<int> status = Handle(arguments, placement, saying, complaining);
    if (!status)
        return status;
    saying.flush();
    complaining.flush();
    attach();
    // What was asked for and could not be written (a full disk, a closed
    // pipe) is a failure, said where it still can be.
    const bool written = said.isEmpty() || write(Stream::Out, said);
    // The result of this write is not needed: Handle puts words on err only where it returns 1, so
    // the status is a failure already.
    if (!complained.isEmpty())
        write(Stream::Err, complained);
    if (!written) {
        write(Stream::Err, QStringLiteral("klient: could not write the answer\n"));
        return 1;
    }
    return status;
}

std::optional<int> CommandLine::Handle(const QStringList &arguments, const Platform::WindowPlacement &placement,
                                       QTextStream &out, QTextStream &err)
{
    const QString program = QStringLiteral("klient");
    QCommandLineParser parser;
    // Qt's options are single-dash words, as X11's are.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "A messenger for one local network. It finds the other stations with one UDP broadcast\n"
        "on port 8760, lists those that answer, and sends the one chosen short messages picked\n"
        "from a fixed list.\n\n"
        "-geometry [WxH][{+-}X{+-}Y] places the main window, frame and all (X11's convention).\n"
        "Qt's standard options, such as -platform and -display, are taken too."));
    // With single-dash words read whole, -h and -v work because each is a full name here; -vh
    // would be looked up as one option called vh and refused.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays the version."));
    parser.addOption(help);
    parser.addOption(version);
    // For tests of a full send buffer: what an ordinary user's socket gets
    // where the system's cap is small.
    QCommandLineOption sendBuffer(QStringLiteral("send-buffer"), QString(), QStringLiteral("bytes"));
    sendBuffer.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(sendBuffer);
    // The figures come from SearchPlaces itself, so the help keeps in step with it. Dividing 1000
    // by Pace's count turns a gap in milliseconds into addresses a second: a count of 20 would
    // read as 50.
    const QCommandLineOption search(
        QStringLiteral("search"),
        QStringLiteral("Searches there too, beyond this computer's LANs: a routed network's directed broadcast "
                       "(10.1.2.255), a network searched address by address, %1 a second and at most %2 "
                       "addresses in all (10.1.3.0/24), or a station (10.1.4.7). Repeatable; commas separate too.")
            .arg(1000 / Platform::SearchPlaces::Pace.count())
            .arg(Platform::SearchPlaces::MaxSwept),
        QStringLiteral("place"));
    parser.addOption(search);
    const QCommandLineOption minimized(
        QStringLiteral("minimized"),
        QStringLiteral("Starts with the window iconified, as the session's start-up entries do."));
    parser.addOption(minimized);
    // Registered only so that the parser knows them: otherwise "-style fusion" would end the
    // program as an unknown option. Their values are not read here.
    for (const char *name : qtOptionsWithValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : qtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // Unlike process(), parse() neither prints nor exits, so the caller keeps control of output
    // and status. It comes before the help: "--help --nosuch" is a mistake with status 1.
    if (!parser.parse(arguments)) {
        err << program << ": " << parser.errorText() << Qt::endl;
        return 1;
    }
    // Answered before any value is checked, so "--help --send-buffer=x" still shows the help and
    // returns 0.
    if (parser.isSet(help)) {
        out << parser.helpText();
        // The other answers flush through Qt::endl; the help text is written without it.
        out.flush();
        return 0;
    }
    if (parser.isSet(version)) {
        out << program << ' ' << KLIENT_VERSION << Qt::endl;
        return 0;
    }
    if (parser.isSet(sendBuffer)) {
        bool ok = false;
        const int bytes = parser.value(sendBuffer).toInt(&ok);
        // toInt clears ok for text such as "64k" and for numbers beyond an int, such as
        // 3000000000; zero and negative sizes parse, so they are tested separately.
        if (!ok || bytes <= 0) {
            err << program << ": Not a size in bytes: " << parser.value(sendBuffer) << Qt::endl;
            return 1;
        }
        Platform::TIdUDPClient::SetSendBufferRequest(bytes);
    }
    // Gathered in a local object, so that a mistake in a later place leaves Given as it was.
    Platform::SearchPlaces places;
    for (const QString &given : parser.values(search)) {
        if (const std::optional<QString> mistake = places.Add(given)) {
            err << program << ": " << *mistake << Qt::endl;
            return 1;
        }
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << program << ": Unexpected argument '" << parser.positionalArguments().first() << "'." << Qt::endl;
        return 1;
    }
    // The placement was parsed before Handle ran; its mistake is reported only here, so a bad
    // geometry does not keep --help or --version from answering.
    if (!placement.Rejected().isEmpty()) {
        err << program << ": Not a geometry: " << placement.Rejected()
            << " (expected [WxH][{+-}X{+-}Y], for instance +600+100)." << Qt::endl;
        return 1;
    }
    // Reached only when every check has passed.
    Platform::SearchPlaces::Given() = places;
    s_minimized = parser.isSet(minimized);
    return std::nullopt;
}

// Works through the environment, which Qt reads while the application object is built, so it has
// to run before that.
void CommandLine::PreferX11OnWayland(const QStringList &arguments)
{
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                         || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    // A QT_QPA_PLATFORM that is set but empty still counts as the user's choice, while an empty
    // DISPLAY counts as no X server.
    if (!wayland || qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // Covers one or two dashes, with the value in the next word or after "=". Whole words are
    // compared, so -platformtheme does not count as a choice of platform.
    for (const QString &argument : arguments)
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")
            || argument.startsWith(QLatin1String("-platform=")) || argument.startsWith(QLatin1String("--platform=")))
            return;
    // Qt tries the names in order, so Wayland remains the fallback when xcb cannot start.
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}

} // namespace App
