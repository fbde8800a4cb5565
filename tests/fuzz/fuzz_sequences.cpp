// Klient - LAN messenger
//
// Drives one fresh station per input with a sequence of datagrams from
// eight senders whose names come at once, late, or never, or fail, mixed
// with searches of the user's, a name service let go, and turns of the
// event loop. After every step it checks what the user is promised:
// - the log never holds more than its 10,000 lines;
// - no message line is lost or reordered: the log's messages are the
//   newest of those received, in order;
// - lines that wait for names keep their order among themselves;
// - the hold-back queue stays bounded, and once every look-up has ended
//   nothing stays held.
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

    void check()
    {
        Form1->FlushLog();
        QTextDocument *log = Form1->Memo1->document();
        if (log->blockCount() > TForm1::MaxLogLines || Form1->Held() > TForm1::MaxHeld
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
            if (text.isEmpty() || port < 0)
                continue;
            const int p = text.mid(port + 1).chopped(1).toInt();
            if (p <= lastPort)
                fail();  // lines that waited for names out of their order
            lastPort = p;
        }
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
    if (size < 2)
        return 0;
    const quint16 modes = quint16(data[0] << 8 | data[1]);
    auto station = std::make_unique<StationFixture>(QStringList{QStringLiteral("10.99.0.1")},
                                                    [modes](FakeStack &stack) { nameSenders(stack, modes); });
    Run run{*station};
    // Ports count the steps: a longer sequence would wrap them.
    for (size_t i = 2; i + 1 < size && run.step < 60000; i += 2, ++run.step) {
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
    run.check();
    if (Form1->Held() != 0)
        fail();
    station.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return 0;
}
