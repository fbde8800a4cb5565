// Klient - LAN messenger
//
// Drives one fresh station per input, its window activated and its own
// name at once, late or never, with a sequence of datagrams from eight
// senders whose names come at once, late, or never, or fail, mixed with
// searches of the user's, a name service let go, and turns of the event
// loop, in which the log is written at its own pace (a flood once a second,
// in parts). After every step it checks what the user is promised of what
// the log shows so far:
// - the log never holds more than its 10,000 lines;
// - message lines keep their order;
// - lines that wait for names keep their order among themselves;
// - the hold-back queue stays bounded;
// and at the end, once every look-up has ended and the log is written:
// nothing stays held, and the log's messages are the newest of those
// received, all of them, in order.
// Each line carries its datagram's place in the sequence (a message's text,
// a search's or reply's port), so order can be read back from the log.
#include "StationFixture.h"
#include "platform/gui/TRadioGroup.h"
#include "platform/net/NameLookups.h"
#include "protocol/Datagram.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int Senders = 8;

QString sender(int n)
{
    return QStringLiteral("10.99.0.%1").arg(10 + n % Senders);
}

void fail()
{
    __builtin_trap();
}

// The service as this input wants it: per sender, a name or none, at once
// or only once let go.
void nameSenders(FakeStack &stack, quint16 modes)
{
    for (int n = 0; n < Senders; ++n) {
        const int mode = (modes >> (2 * n)) & 3;
        if (mode == 0 || mode == 2)
            stack.byAddress.insert(sender(n), QStringLiteral("PC-%1").arg(n));
        if (mode >= 2)
            stack.slow.insert(sender(n));
    }
}

struct Run
{
    StationFixture &station;
    std::vector<int> messages;  // sequence numbers of the messages received
    int step = 0;

    void message(int from)
    {
        station.Deliver(QByteArray::fromHex("10000000") + "m" + QByteArray::number(step), sender(from), 4000);
        messages.push_back(step);
    }
    void search(int from, bool reply)
    {
        station.Deliver(QByteArray::fromHex(reply ? "01000000" : "00000000"), sender(from), 1 + step % 65535);
    }

    // What the log shows now; with all, once everything is written.
    void check(bool all = false)
    {
        QTextDocument *log = Form1->Memo1->document();
        // The first greeting, held besides.
        if (log->blockCount() > TForm1::MaxLogLines || Form1->Held() > TForm1::MaxHeld + 1
            || UDPSearchForm->RadioGroup1->Count() > TUDPSearchForm::MaxEntries)
            fail();
        std::vector<int> shown;
        int lastPort = 0;
        for (QTextBlock b = log->begin(); b.isValid(); b = b.next()) {
            const QString text = b.text();
            const qsizetype arrow = text.indexOf(QLatin1String("->m"));
            if (arrow > 0) {
                shown.push_back(text.mid(arrow + 3).toInt());
                continue;
            }
            const qsizetype port = text.lastIndexOf(QLatin1Char(' '));
            if (text.isEmpty() || port < 0 || text.startsWith(QLatin1String("I'm (")))
                continue;
            const int p = text.mid(port + 1).chopped(1).toInt();
            if (p <= lastPort)
                fail();  // lines that waited for names out of their order
            lastPort = p;
        }
        for (size_t i = 1; i < shown.size(); ++i)
            if (shown[i] <= shown[i - 1])
                fail();
        if (!all)
            return;
        // The newest messages, all of them, in order.
        if (shown.size() > messages.size())
            fail();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] != messages[messages.size() - shown.size() + i])
                fail();
        if (!messages.empty() && log->blockCount() < TForm1::MaxLogLines && shown.size() != messages.size())
            fail();  // a message gone from a log that was never full
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_sequences";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    StationFixture::SendNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const quint16 modes = quint16(data[0] << 8 | data[1]);
    const int own = data[2] % 3;  // the own name: at once, late, never
    auto station = std::make_unique<StationFixture>(QStringList{QStringLiteral("10.99.0.1")}, [modes, own](FakeStack &stack) {
        nameSenders(stack, modes);
        if (own == 1)
            stack.slow.insert(QStringLiteral("10.99.0.1"));
        if (own == 2)
            stack.byAddress.remove(QStringLiteral("10.99.0.1"));
    });
    // As the window system does at start: the receiver on, the greeting asked for.
    StationFixture::Activate();
    Run run{*station};
    // Ports count the steps: a longer sequence would wrap them.
    for (size_t i = 3; i + 1 < size && run.step < 60000; i += 2, ++run.step) {
        const uint8_t op = data[i], arg = data[i + 1];
        switch (op % 8) {
        case 0:
            run.message(arg);
            break;
        case 1:
            run.search(arg, false);
            break;
        case 2:
            run.search(arg, true);
            break;
        case 3:
            UDPSearchForm->StartSearch();
            break;
        case 4:
            station->stack.Release();
            break;
        case 5:
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            break;
        case 6:
            // A burst: more than the log holds, now and then.
            for (int n = 0; n < (arg % 8 + 1) * 100; ++n, ++run.step)
                (op & 8) ? run.message(arg) : run.search(arg, op & 16);
            break;
        default: {
            // Something the station must ignore: an unknown type, a search or
            // reply of the wrong length, a message with its reserved byte set.
            QByteArray ignored(1, char(arg));
            ignored += char(arg == ptMessage ? 1 : 0);
            ignored += QByteArray(arg <= ptSearchReply ? 3 : 2, '\0');
            station->Deliver(ignored, sender(arg), 4000);
            break;
        }
        }
        run.check();
    }
    // Every look-up ends: nothing may stay held.
    station->stack.Release();
    const QDeadlineTimer deadline(2000);
    Platform::NameLookups &lookups = Platform::NameLookups::Instance();
    while ((lookups.Running() + lookups.Queued() > 0 || Form1->Held() > 0) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Form1->FlushLog();
    run.check(true);
    if (Form1->Held() != 0)
        fail();
    station.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return 0;
}
